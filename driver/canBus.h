/* canBus.h: public interface of the TIP810 CAN bus driver.
 *
 * Usable from C and C++. Frames are standard CAN frames: 11-bit
 * identifiers, data frames and remote requests, 0 to 8 data bytes.
 * Every operation returns a signed 32-bit status, 0 for success.
 */
#ifndef INC_canBus_H
#define INC_canBus_H

#include <epicsTypes.h>
#include <epicsTimer.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- frames ---------------------------------------------------------- */

typedef enum {
    canDataFrame = 0,
    canRemoteRequest = 1
} canFrameType;

typedef struct {
    epicsUInt16 identifier;   /* 0 .. 0x7FF */
    epicsInt32 rtr;           /* canFrameType, held in 32 bits */
    epicsUInt8 length;        /* length code 0 .. 15; above 8 the frame carries 8 bytes */
    epicsUInt8 data[8];
} canFrame;

/* The per-bus record; clients hold it only as an opaque handle. */
typedef struct t810Device t810Device;

/* One element of the receive queue between interrupt routine and
 * receive thread. */
typedef struct {
    t810Device *device;
    canFrame frame;
} canReceipt;

/* ---- bus signals and handlers ----------------------------------------- */

typedef enum {
    canBusOk = 0,
    canBusError = 1,
    canBusOff = 2,
    canBusStopped = 3       /* held in reset by canBusStop */
} canBusStatus;

/* Runs in the receive thread; the frame is valid only during the call. */
typedef void (*canMsgCallback)(void *user, const canFrame *frame);
/* Runs in interrupt context: must neither block nor wait. */
typedef void (*canSigCallback)(void *user, epicsInt32 status);

typedef struct canCallbackEntry {
    struct canCallbackEntry *next;
    void *user;
    union {
        canMsgCallback msg;
        canSigCallback sig;
    } handler;
} canCallbackEntry;

#define t810Magic 81001

/* ---- status codes ----------------------------------------------------- */

#define t810ErrDuplicateBus ((810 << 16) | 1)
#define t810ErrBusRate      ((810 << 16) | 2)
#define t810ErrNotDevice    ((810 << 16) | 3)
#define t810ErrTxBusy       ((810 << 16) | 4)
#define t810ErrTimeout      ((810 << 16) | 5)
#define t810ErrBusStopped   ((810 << 16) | 6)   /* canBusStop holds the controller */
#define t810ErrStarted      ((810 << 16) | 7)   /* t810Create after iocInit */

#define canErrFrame         ((811 << 16) | 1)
#define canErrAddress       ((811 << 16) | 2)
#define canErrNoBus         ((811 << 16) | 3)
#define canErrNoHandler     ((811 << 16) | 4)

/* ---- parsed CAN address ------------------------------------------------ */

typedef struct {
    char *busName;            /* heap copy, never released */
    double timeout;           /* seconds; -1.0 when none given */
    epicsUInt16 identifier;
    epicsUInt16 offset;       /* 0 .. 7 */
    epicsInt32 parameter;
    const char *paramText;    /* points into the caller's text */
    t810Device *bus;
} canAddress;

/* ---- configuration and look-up ---------------------------------------- */

epicsInt32 t810Create(const char *busName, int carrier, int slot,
                      int intVector, int busRate);
epicsInt32 canOpen(const char *busName, t810Device **pbus);
int t810Status(t810Device *bus);

/* ---- start-up and exit -------------------------------------------------- */

long t810Initialise(void);
void t810Shutdown(void *junk);

/* ---- client operations -------------------------------------------------- */

epicsInt32 canWrite(t810Device *bus, const canFrame *frame, double timeout);
epicsInt32 canRead(t810Device *bus, canFrame *frame, double timeout);
epicsInt32 canMessage(t810Device *bus, epicsUInt32 identifier,
                      canMsgCallback handler, void *user);
epicsInt32 canMsgDelete(t810Device *bus, epicsUInt32 identifier,
                        canMsgCallback handler, void *user);
epicsInt32 canSignal(t810Device *bus, canSigCallback handler, void *user);

/* ---- bus control (by name; safe from interrupt context) ----------------- */

epicsInt32 canBusReset(const char *busName);
epicsInt32 canBusStop(const char *busName);
epicsInt32 canBusRestart(const char *busName);

/* ---- address strings ---------------------------------------------------- */

epicsInt32 canIoParse(const char *canString, canAddress *pcanAddress);

/* ---- shell-level operations ------------------------------------------- */

/* The console report: 1 counters, 2 registrations, 3 controller status;
 * above 0 also the receive queue's use. */
epicsInt32 t810Report(int interest);
/* Sends one frame by hand: 0 when handed to the controller, else -1 with
 * a message. data: the bytes of a data frame, as they are. */
int canTest(const char *busName, int id, int rtr, int len, const char *data);
/* The field tools; each says on the console what went wrong, and all but
 * canDumpStop return the status.
 * canSend: one frame as can-utils' cansend takes it ("123#DEADBEEF",
 * "123#DE.AD.BE.EF", "123#", "123#R", "123#R4", "123#1122334455667788_C",
 * "123#R8_C"), handed to canWrite with
 * up to a second's wait for the transmit buffer. */
epicsInt32 canSend(const char *busName, const char *frame);
/* canDump: every frame the bus receives, and every frame this IOC hands
 * its controller, one line each in can-utils' log format
 * "(seconds.microseconds) bus 123#DEADBEEF", to the console or appended to
 * file (null or ""): those the filters pass (candump's, "id:mask" and
 * "id~mask", comma-separated; null or "": all), until count are written
 * (0: until canDumpStop). A slow output drops lines and says how many. */
epicsInt32 canDump(const char *busName, const char *filters, int count, const char *file);
epicsInt32 canDumpStop(const char *busName);
/* canStats: the counters, and the last second's frame rates and bus load,
 * of one bus (null or "": of each). */
epicsInt32 canStats(const char *busName);
/* The network server: the socketcand protocol on a TCP port, every bus by
 * its name. port 0: 29536; address null or "": 127.0.0.1; mode null, ""
 * or "ro": read-only, "rw": clients may send; clients 0: 4, at most 16.
 * canServeStop ends it and closes every connection; canServeStats prints
 * its connections, refusals and drops. */
epicsInt32 canServe(int port, const char *address, const char *mode, int clients);
epicsInt32 canServeStop(void);
epicsInt32 canServeStats(void);
/* The registrar: the shell commands. */
void drvTip810Registrar(void);
/* The registrar of the network server's commands. */
void canServeRegistrar(void);

/* ---- exported variables ------------------------------------------------- */

extern epicsTimerQueueId canTimerQ;
extern epicsInt32 t810maxQueued;
extern epicsInt32 canSilenceErrors;
/* Receive coalescing, in microseconds: 0 (the default) blocks the receive
 * thread on the queue for every frame that finds it idle; d > 0 lets it,
 * under dense traffic, sleep d and take what queued meanwhile in one go
 * (up to d more latency for far fewer wake-ups). Read before each receipt. */
extern epicsInt32 t810recvCoalesceUs;

#ifdef __cplusplus
}
#endif

#endif /* INC_canBus_H */
