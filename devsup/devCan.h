/* devCan.h: the pattern shared by the nine CAN device-support tables.
 *
 * A record names a frame by its CAN address (bus, time-out, identifier,
 * offset, parameter). Inputs read by remote request with a time-out, or,
 * with SCAN I/O Intr, on every data frame of their identifier; outputs send
 * a data frame at each processing and, with SCAN I/O Intr, answer remote
 * requests; a bus error or bus-off processes every record of the kind on
 * that bus once with a communication alarm.
 *
 * The pattern is written once here and instantiated per record kind:
 * Support<Kind> has its own list of bus nodes (firstBus), its own
 * busSignal, busCallback, get_ioint_info and, for inputs, ProcessCallback.
 * A kind is a struct giving what is particular to it:
 *
 *   using Record = aiRecord;                  // the record type
 *   using Fields = ...;                       // its fields of the block
 *   static constexpr Direction direction;     // input or output
 *   static constexpr Results results;         // its results
 *   static constexpr const char *wrongLink, *badAddress;  // init messages
 *   static constexpr canMsgCallback handler;  // its message handler
 *   static DBLINK &link(Record &);            // INP or OUT
 *   static bool setUp(Record &, const canAddress &, Fields &);
 *                                            // check and set-up; false rejects
 *   inputs:  static bool store(Fields &, const canAddress &, const canFrame &);
 *                                            // value store; false ignores the frame
 *            static long take(Record &, const Fields &);       // value take
 *   outputs: static bool fill(Record &, const canAddress &, Fields &, canFrame &);
 *                                            // frame fill; false refuses (alarm raised)
 *
 * Which thread runs what:
 *   initRecord       the framework's initialisation thread, one record
 *                    after another, before interruptAccept; the only place
 *                    where blocks, nodes, timers and registrations are made;
 *                    a registration the driver refuses refuses the record
 *   read, write      whichever thread processes the record (scan threads,
 *                    callback threads, puts), with the record's lock held
 *   message          the receive thread canRecvTask; stores and hands on,
 *                    never locks or processes a record
 *   busSignal        interrupt context of the driver's interrupt routine:
 *                    one store and callbackRequest, nothing that blocks
 *   busCallback      the medium-priority callback thread; locks each record
 *                    of the node in turn
 *   ProcessCallback  the callback thread of the record's PRIO, under the
 *                    record's lock
 *   timer expiry     the thread of canTimerQ; only callbackRequest(block)
 *   get_ioint_info   the framework's thread that changes the record's scan
 *
 * Private to the device support.
 */
#ifndef INC_devCan_H
#define INC_devCan_H

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <type_traits>

#include <callback.h>
#include <dbAccess.h>
#include <dbCommon.h>
#include <dbLock.h>
#include <dbScan.h>
#include <devLib.h>
#include <epicsTimer.h>
#include <link.h>
#include <recGbl.h>

#include "canAddressProblem.h"
#include "canBus.h"
#include "devCanLinkCheck.h"
#include "devCanShared.h"

namespace devcan {

enum class Direction { input, output };

/* A kind's results (the framework's convention for inputs: 0 asks the
 * record to convert RVAL, 2 leaves VAL as it is). */
struct Results {
    long initialised;   /* init_record success, and a silenced rejection */
    long noBus;         /* read or write of a record with no bus */
    long pending;       /* read or write that reported a pending condition */
    long requestSent;   /* read that sent a remote request (inputs) */

    /* each result by its name:
     *   Results().onInit(convertRval).onNoBus(failed).onPending(failed).onRequest(convertRval) */
    constexpr Results onInit(long r) const { Results c = *this; c.initialised = r; return c; }
    constexpr Results onNoBus(long r) const { Results c = *this; c.noBus = r; return c; }
    constexpr Results onPending(long r) const { Results c = *this; c.pending = r; return c; }
    constexpr Results onRequest(long r) const { Results c = *this; c.requestSent = r; return c; }
};

/* The per-record block in DPVT, in two forms. */
template <Direction D, class Fields>
struct canPrivate;

template <class Fields>
struct canPrivate<Direction::input, Fields> {
    CALLBACK callback;          /* first: the block is its callback request */
    canPrivate *nextPrivate;    /* next block on the same node */
    epicsTimerId timer;         /* on canTimerQ; expiry requests callback */
    IOSCANPVT ioScan;           /* made by the first get_ioint_info */
    dbCommon *record;
    canAddress address;
    Fields kind;                /* the value last received */
    epicsInt32 status;          /* pending condition: 0, 9 or 10 */
};

template <class Fields>
struct canPrivate<Direction::output, Fields> {
    canPrivate *nextPrivate;
    IOSCANPVT ioScan;
    dbCommon *record;
    canAddress address;
    Fields kind;                /* the value last sent */
    epicsInt32 status;          /* pending condition: 0 or 9 */
};

/* One per record kind and bus. */
template <class Block>
struct canBusNode {
    CALLBACK callback;          /* first: the node is its callback request */
    canBusNode *next;           /* next node of the same kind */
    Block *firstPrivate;        /* this kind's blocks on the bus, newest first */
    t810Device *bus;
    epicsInt32 status;          /* bus condition last signalled: 0 or 9 */
};

template <class Kind>
class Support {
public:
    using Record = typename Kind::Record;
    static constexpr Direction direction = Kind::direction;
    using Block = canPrivate<direction, typename Kind::Fields>;
    using Node = canBusNode<Block>;

    /* The block of a record, or null when init_record failed before one
     * was attached. */
    static Block *blockOf(const void *record)
    {
        return static_cast<Block *>(static_cast<const dbCommon *>(record)->dpvt);
    }

    static long initRecord(void *record);
    static long get_ioint_info(int command, dbCommon *record, IOSCANPVT *list);
    static long read(void *record);
    static long write(void *record);
    static void message(void *user, const canFrame *frame);
    static void busSignal(void *user, epicsInt32 busStatus);
    static void busCallback(CALLBACK *request);
    static void ProcessCallback(CALLBACK *request);

private:
    static constexpr bool isInput = direction == Direction::input;

    static long reject(dbCommon *common, Block *block, const char *problem = nullptr);
    static ParameterRule parameterRule(const canAddress &address);
    static void sayRefusal(dbCommon *common, const Block *block);
    static long unregistered(dbCommon *common, Block *block, Node *node, epicsInt32 status);
    static Node *nodeFor(t810Device *bus);
    static void clearUnlessBusEvent(Block *block);
    static bool sendRequest(dbCommon *common, Block *block);

    /* The timer's expiry: callbackRequest on the block, called through a
     * function of the timer's own type (calling callbackRequest itself
     * through that type would be a call through the wrong type). */
    static void timerExpiry(void *block)
    {
        callbackRequest(&static_cast<Block *>(block)->callback);
    }

    static inline Node *firstBus = nullptr;
};

/* ---- initialisation ---------------------------------------------------- */

template <class Kind>
long Support<Kind>::initRecord(void *record)
{
    Record &rec = *static_cast<Record *>(record);
    dbCommon *common = static_cast<dbCommon *>(record);
    DBLINK &link = Kind::link(rec);

    if (link.type != INST_IO) {
        recGblRecordError(S_db_badField, common, Kind::wrongLink);
        return S_db_badField;
    }
    void *memory = calloc(1, sizeof(Block));
    if (!memory)
        return S_dev_noMemory;
    Block *block = new (memory) Block{};
    common->dpvt = block;
    block->record = common;
    block->ioScan = nullptr;
    block->status = noCondition;

    if (canIoParse(link.value.instio.string, &block->address) != 0 ||
        !Kind::setUp(rec, block->address, block->kind))
        return reject(common, block);
    char problem[256];
    if (!checkLinkText(Kind::badAddress, common->name, link.value.instio.string,
                       parameterRule(block->address), problem, sizeof problem))
        return reject(common, block, problem);

    t810Device *bus = block->address.bus;
    Node *node = nodeFor(bus);
    if (!node) {
        /* attached to nothing: its read or write finds no bus */
        block->address.bus = nullptr;
        return S_dev_noMemory;
    }
    block->nextPrivate = node->firstPrivate;
    node->firstPrivate = block;

    if constexpr (isInput) {
        callbackSetCallback(ProcessCallback, &block->callback);
        callbackSetPriority(common->prio, &block->callback);
        callbackSetUser(common, &block->callback);
        block->timer = epicsTimerQueueCreateTimer(canTimerQ, timerExpiry, block);
        if (!block->timer)
            return S_dev_noMemory;   /* bus events still reach it */
    }
    const epicsInt32 registered = canMessage(bus, block->address.identifier, Kind::handler, block);
    if (registered != 0)
        return unregistered(common, block, node, registered);
    return Kind::results.initialised;
}

/* The driver refused the record's message handler (an identifier above
 * 0x7FF, or no memory): no frame would ever reach the record. It leaves
 * its node again, which no bus event has walked yet (none is handed on
 * before interruptAccept), and its timer; a link that cannot work is
 * refused as a bad address. */
template <class Kind>
long Support<Kind>::unregistered(dbCommon *common, Block *block, Node *node, epicsInt32 status)
{
    node->firstPrivate = block->nextPrivate;
    if constexpr (isInput) {
        epicsTimerQueueDestroyTimer(canTimerQ, block->timer);
        block->timer = nullptr;
    }
    if (status == ENOMEM) {
        block->address.bus = nullptr;
        return S_dev_noMemory;
    }
    return reject(common, block);
}

/* An address that did not parse, named no bus, or that the kind refused.
 * The block stays in DPVT on no node, detached from the bus in both
 * cases, so that a record processed anyway touches nothing. Unless errors
 * are silenced, a line saying what is wrong comes before the record error. */
template <class Kind>
long Support<Kind>::reject(dbCommon *common, Block *block, const char *problem)
{
    block->address.bus = nullptr;
    if (errorsSilenced()) {
        common->pact = TRUE;
        return Kind::results.initialised;
    }
    if (problem)
        sayLinkProblem(Kind::badAddress, common->name, problem);
    else
        sayRefusal(common, block);
    recGblRecordError(canErrAddress, common, Kind::badAddress);
    return canErrAddress;
}

/* Kinds whose parameter may be a word say so with parameterWords; the
 * stringin reads its parameter only as the selector of offset 1. */
template <class Kind, class = void>
struct ParameterWords : std::false_type {};
template <class Kind>
struct ParameterWords<Kind, std::void_t<decltype(Kind::parameterWords)>> : std::true_type {};
template <class Kind, class = void>
struct SelectorParameter : std::false_type {};
template <class Kind>
struct SelectorParameter<Kind, std::void_t<decltype(Kind::selectorParameter)>> : std::true_type {};

template <class Kind>
ParameterRule Support<Kind>::parameterRule(const canAddress &address)
{
    ParameterRule rule{ParameterWords<Kind>::value, true};
    if constexpr (SelectorParameter<Kind>::value)
        rule.needsNumber = address.offset == Kind::selectorParameter;
    return rule;
}

/* Kinds that refuse some parsed addresses say why with refusal(). */
template <class Kind, class = void>
struct RefusesAddresses : std::false_type {};
template <class Kind>
struct RefusesAddresses<Kind, std::void_t<decltype(&Kind::refusal)>> : std::true_type {};

/* What is wrong with the record's link, the first problem in the order
 * the text is read: the parse, the identifier, then the kind's check. */
template <class Kind>
void Support<Kind>::sayRefusal(dbCommon *common, const Block *block)
{
    char problem[256];
    const char *text = Kind::link(*reinterpret_cast<Record *>(common)).value.instio.string;
    if (!t810::describeAddressProblem(text, problem, sizeof problem)) {
        /* a text that parses now, but whose name could not be copied */
        if (!block->address.busName)
            snprintf(problem, sizeof problem, "no memory to copy the bus name");
        else if constexpr (RefusesAddresses<Kind>::value)
            Kind::refusal(block->address, problem, sizeof problem);
        else
            snprintf(problem, sizeof problem, "the address is refused");
    }
    sayLinkProblem(Kind::badAddress, common->name, problem);
}

/* The kind's node of the bus, made and registered for bus events on first
 * use; null if it cannot be allocated or the driver refuses its
 * registration. */
template <class Kind>
typename Support<Kind>::Node *Support<Kind>::nodeFor(t810Device *bus)
{
    for (Node *node = firstBus; node; node = node->next)
        if (node->bus == bus)
            return node;
    void *memory = calloc(1, sizeof(Node));
    if (!memory)
        return nullptr;
    Node *node = new (memory) Node{};
    node->firstPrivate = nullptr;
    node->bus = bus;
    node->status = noCondition;
    callbackSetCallback(busCallback, &node->callback);
    callbackSetPriority(priorityMedium, &node->callback);
    callbackSetUser(node, &node->callback);
    /* registered before it is listed: without the registration no bus
     * event would reach its records */
    if (canSignal(bus, busSignal, node) != 0) {
        free(memory);
        return nullptr;
    }
    node->next = firstBus;
    firstBus = node;
    return node;
}

template <class Kind>
long Support<Kind>::get_ioint_info(int, dbCommon *record, IOSCANPVT *list)
{
    Block *block = blockOf(record);
    if (!block) {
        /* not initialised: the framework leaves it Passive */
        if (list)
            *list = nullptr;
        return S_dev_noDevice;
    }
    if (!loadAcquire(block->ioScan)) {
        IOSCANPVT made = nullptr;
        scanIoInit(&made);
        storeRelease(block->ioScan, made);
    }
    if (list)
        *list = block->ioScan;
    return 0;
}

/* ---- processing, with the record's lock held ------------------------------ */

template <class Kind>
long Support<Kind>::read(void *record)
{
    Record &rec = *static_cast<Record *>(record);
    dbCommon *common = static_cast<dbCommon *>(record);
    Block *block = blockOf(record);
    if (!block || !block->address.bus)
        return Kind::results.noBus;

    if (epicsInt32 condition = takeCondition(block->status)) {
        raiseCondition(common, condition, true);
        return Kind::results.pending;
    }
    if (common->pact || scannedOnInterrupt(common))
        return Kind::take(rec, block->kind);
    if (!sendRequest(common, block)) {
        /* no timer: a request could never complete */
        raiseAlarm(common, UDF_ALARM);
        return Kind::results.pending;
    }
    return Kind::results.requestSent;
}

/* PACT and the condition are set before the timer starts, and the timer
 * before the frame goes out, so that a reply arriving at once finds the
 * request outstanding and a running timer to cancel. A request canWrite
 * refuses runs into the time-out. */
template <class Kind>
bool Support<Kind>::sendRequest(dbCommon *common, Block *block)
{
    if (!block->timer)
        return false;
    canFrame request{};
    request.identifier = block->address.identifier;
    request.rtr = canRemoteRequest;
    request.length = 8;
    common->pact = TRUE;
    storeRelease(block->status, requestOutstanding);
    epicsTimerStartDelay(block->timer, block->address.timeout);
    /* on a stopped bus the request completes at its time-out with the
     * communication alarm, as on bus-off, not as a silent node */
    if (canWrite(block->address.bus, &request, block->address.timeout) == t810ErrBusStopped)
        replace(block->status, requestOutstanding, commFailure);
    return true;
}

template <class Kind>
long Support<Kind>::write(void *record)
{
    Record &rec = *static_cast<Record *>(record);
    dbCommon *common = static_cast<dbCommon *>(record);
    Block *block = blockOf(record);
    if (!block || !block->address.bus)
        return Kind::results.noBus;

    if (epicsInt32 condition = takeCondition(block->status)) {
        raiseCondition(common, condition, false);
        return Kind::results.pending;
    }
    canFrame frame{};
    frame.identifier = block->address.identifier;
    frame.rtr = canDataFrame;
    if (!Kind::fill(rec, block->address, block->kind, frame))
        return -1;
    if (const epicsInt32 status = canWrite(block->address.bus, &frame, block->address.timeout)) {
        /* a stopped bus is a communication failure, as a bus-off is */
        raiseAlarm(common, status == t810ErrBusStopped ? COMM_ALARM : TIMEOUT_ALARM);
        return -1;
    }
    return 0;
}

/* ---- receive thread ------------------------------------------------------ */

/* A frame that hands the record to an I/O Intr scan clears a left-over
 * condition, but not a bus event: that one is set by busCallback, which is
 * about to process the record and must report it. */
template <class Kind>
void Support<Kind>::clearUnlessBusEvent(Block *block)
{
    epicsInt32 condition = loadAcquire(block->status);
    while (condition != noCondition && condition != commFailure &&
           !replace(block->status, condition, noCondition))
        condition = loadAcquire(block->status);
}

template <class Kind>
void Support<Kind>::message(void *user, const canFrame *frame)
{
    if (!interruptAccepted())
        return;
    Block *block = static_cast<Block *>(user);

    if constexpr (isInput) {
        if (frame->rtr == canRemoteRequest)
            return;
        if (!Kind::store(block->kind, block->address, *frame))
            return;
        /* the value is stored before anything that processes the record */
        if (scannedOnInterrupt(block->record)) {
            clearUnlessBusEvent(block);
            scanIoRequest(loadAcquire(block->ioScan));
        } else if (replace(block->status, requestOutstanding, noCondition)) {
            epicsTimerCancel(block->timer);
            callbackRequest(&block->callback);
        }
    } else {
        if (!scannedOnInterrupt(block->record) || frame->rtr != canRemoteRequest)
            return;
        /* the record's write answers with its current value */
        clearUnlessBusEvent(block);
        scanIoRequest(loadAcquire(block->ioScan));
    }
}

/* ---- interrupt context -------------------------------------------------- */

template <class Kind>
void Support<Kind>::busSignal(void *user, epicsInt32 busStatus)
{
    if (!interruptAccepted())
        return;
    Node *node = static_cast<Node *>(user);
    switch (busStatus) {
    case canBusError:
    case canBusOff:
    case canBusStopped:
        storeRelease(node->status, commFailure);
        callbackRequest(&node->callback);   /* safe in interrupt context */
        break;
    case canBusOk:
        /* records recover at their next processing */
        storeRelease(node->status, noCondition);
        break;
    default:
        break;
    }
}

/* ---- callback threads ----------------------------------------------------- */

/* Every block of the node, newest first, processed once with the node's
 * condition as it is when that block's turn comes. The condition is
 * stored with the record's lock held, so a processing already under way
 * cannot overwrite it. */
template <class Kind>
void Support<Kind>::busCallback(CALLBACK *request)
{
    void *user;
    callbackGetUser(user, request);
    Node *node = static_cast<Node *>(user);
    for (Block *block = node->firstPrivate; block; block = block->nextPrivate) {
        dbScanLock(block->record);
        storeRelease(block->status, loadAcquire(node->status));
        processRecord(block->record);
        dbScanUnlock(block->record);
    }
}

/* Completes an outstanding request (reply or time-out): the record is
 * processed although PACT is set. */
template <class Kind>
void Support<Kind>::ProcessCallback(CALLBACK *request)
{
    void *user;
    callbackGetUser(user, request);
    dbCommon *record = static_cast<dbCommon *>(user);
    dbScanLock(record);
    processRecord(record);
    dbScanUnlock(record);
}

} // namespace devcan

#endif /* INC_devCan_H */
