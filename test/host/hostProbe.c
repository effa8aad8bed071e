/* hostProbe.c: compile probe of the framework headers, built as C (C11)
 * and, through hostProbe.cpp, as C++. Every name, value, type and member
 * order the library relies on is checked at compile time; the program
 * links against the host layer, so every declared function must exist.
 * A header that differs from the framework's fails this build. */

/* Headers that must bring others with them come first, alone. */
#include "errlog.h"
/* Turns assumptions about the framework headers into checks by the compiler, followed by a small
   program for what shows only when run. The PROBE_ macros hide the difference between C and C++,
   so one list of checks serves both builds. The first declarations stand between the includes
   because each uses a name that the header just above it must supply. The export checks create
   objects whose generated pointers main() reads back. main() returns 0 when its steps hold, or a
   number from 1 to 6 naming the first that failed. */
static int probeVa(const char *f, va_list ap) /* va_list from errlog.h */
{
    (void)f;
    (void)ap;
    return 0;
}
#include "dbScan.h"
/* Must stay directly below dbScan.h: after further includes, another header could supply the name
   and the check would prove nothing. */
enum { probeMenuFromDbScan = menuScanI_O_Intr };
#include "recGbl.h"
/* As above, TRUE has to be known by this point without dbDefs.h having been included here. */
enum { probeTrueFromRecGbl = TRUE };
#include "dbAccess.h"
/* The pointer is to volatile, so it accepts the address of a volatile int. The initialiser needs
   the variable itself, so it has to exist at link time. */
static volatile int *probeAccept = &interruptAccept; /* via dbAccessDefs.h */

#include <stddef.h>

#include "alarm.h"
#include "callback.h"
#include "dbCommon.h"
#include "dbDefs.h"
#include "dbLock.h"
#include "devLib.h"
#include "devSup.h"
#include "drvSup.h"
#include "ellLib.h"
#include "epicsEvent.h"
#include "epicsExit.h"
#include "epicsInterrupt.h"
#include "epicsMessageQueue.h"
#include "epicsMutex.h"
#include "epicsThread.h"
#include "epicsTime.h"
#include "epicsTimer.h"
#include "epicsTypes.h"
#include "errMdef.h"
#include "iocsh.h"
#include "link.h"
#include "menuConvert.h"
#include "recSup.h"
#include "shareLib.h"
#include "aiRecord.h"
#include "aoRecord.h"
#include "biRecord.h"
#include "boRecord.h"
#include "mbbiRecord.h"
#include "mbboRecord.h"
#include "mbbiDirectRecord.h"
#include "mbboDirectRecord.h"
#include "stringinRecord.h"
#include "epicsExport.h" /* last, as device support does */

#ifdef __cplusplus
#include <type_traits>
/* Both languages get the same two-argument form, so the checks below need no #ifdef of their own
   for it. */
#define PROBE_ASSERT(c, m) static_assert(c, m)
/* An array element such as ((dbCommon *)0)->name[0] has type char& under decltype, so the
   reference is removed before comparing. Qualifiers are kept, unlike in the C form. */
#define PROBE_TYPE(e, T) \
    static_assert(std::is_same<std::remove_reference<decltype(e)>::type, T>::value, "type of " #e)
/* Used for enumerators, which have their own enum type only in C++. The C build drops these
   checks. */
#define PROBE_CXX_TYPE(e, T) PROBE_TYPE(e, T)
#else
#include <stdint.h>
#define PROBE_ASSERT(c, m) _Static_assert(c, m)
/* _Generic drops qualifiers and decays arrays: arrays are checked apart. */
#define PROBE_TYPE(e, T) _Static_assert(_Generic((e), T: 1, default: 0), "type of " #e)
#define PROBE_CXX_TYPE(e, T) /* enumerators are plain int in C */
#endif

/* X and v are turned into text unexpanded, so a failure names the constant: S_dev_noDevSup gives
   "S_dev_noDevSup is M_devSup + 1". The parentheses keep such a sum whole in the comparison. */
#define PROBE_VALUE(X, v) PROBE_ASSERT((X) == (v), #X " is " #v)
/* The null pointer is never followed, because decltype and _Generic do not evaluate their operand.
   As m is placed after the arrow as it stands, a nested member such as aval.ac works too. */
#define PROBE_MEMBER(S, m, T) PROBE_TYPE(((S *)0)->m, T)
/* Checks the element type and the total size separately. For dbCommon.name with char and 61, the
   member must take 61 * 1 bytes; a pointer in place of the array would fail on size. */
#define PROBE_ARRAY(S, m, T, n) \
    PROBE_TYPE(((S *)0)->m[0], T); \
    PROBE_ASSERT(sizeof(((S *)0)->m) == (n) * sizeof(T), #S "." #m " has " #n " elements")
/* Demands only that a starts before b. A chain of these fixes the sequence of the named members,
   but says nothing about padding or about further members between them. */
#define PROBE_ORDER(S, a, b) PROBE_ASSERT(offsetof(S, a) < offsetof(S, b), #S ": " #a " before " #b)
/* Two steps are needed because # does not expand its argument. PROBE_STR passes x on, which
   expands it first, and PROBE_STR2 then makes the text. */
#define PROBE_STR2(x) #x
#define PROBE_STR(x) PROBE_STR2(x)
/* An empty macro becomes "", whose size is 1 for the terminator. If epicsShareFunc were not
   defined, the text would be its own name with size 15, and the check would fail. */
#define PROBE_EMPTY(X) PROBE_ASSERT(sizeof(PROBE_STR(X)) == 1, #X " is empty")

/* epicsExit.h has no public typedef epicsExitFunc: this would clash. */
typedef int epicsExitFunc;
#ifdef epicsAtExit
#error "epicsAtExit must be a function, not a macro"
#endif

/* ---- shareLib.h ---- */
PROBE_EMPTY(epicsShareFunc);
PROBE_EMPTY(epicsShareAPI);
/* The macro must yield a declaration that the definition on the next line can follow; main() reads
   the 1 back. */
epicsShareExtern int probeShared;
int probeShared = 1;

/* ---- epicsTypes.h ---- */
#ifdef __cplusplus
PROBE_TYPE(epicsInt8(0), char);
#else
/* The 8-bit type differs by language: char in the C++ build, int8_t in this one. To the compiler
   these are distinct types even though both take one byte. */
PROBE_TYPE((epicsInt8)0, int8_t);
PROBE_TYPE((epicsInt64)0, int64_t);
#endif
/* Holds in both builds, whichever 8-bit type was chosen. */
PROBE_ASSERT(sizeof(epicsInt8) == 1, "epicsInt8");
/* Naming the basic type says more than a size would: int and long can have the same width and
   still be different types in a function signature. */
PROBE_TYPE((epicsUInt8)0, unsigned char);
PROBE_TYPE((epicsInt16)0, short);
PROBE_TYPE((epicsUInt16)0, unsigned short);
/* Menu and state fields of the records use this type, so they hold unsigned 16-bit values and not
   enum objects. */
PROBE_TYPE((epicsEnum16)0, epicsUInt16);
PROBE_TYPE((epicsInt32)0, int);
PROBE_TYPE((epicsUInt32)0, unsigned int);
PROBE_TYPE((epicsFloat64)0, double);
PROBE_MEMBER(epicsTimeStamp, secPastEpoch, epicsUInt32);
PROBE_MEMBER(epicsTimeStamp, nsec, epicsUInt32);
/* Two members of the same type could be swapped without any type check noticing; only the order
   check catches it. */
PROBE_ORDER(epicsTimeStamp, secPastEpoch, nsec);

/* ---- ellLib.h, dbDefs.h ---- */
PROBE_MEMBER(ELLNODE, next, ELLNODE *);
PROBE_MEMBER(ELLNODE, previous, ELLNODE *);
/* Both pointers have the same type, so again only the order tells them apart. */
PROBE_ORDER(ELLNODE, next, previous);
PROBE_MEMBER(ELLLIST, node, ELLNODE);
PROBE_MEMBER(ELLLIST, count, int);
/* With node first, the list header starts with an ELLNODE at offset 0. */
PROBE_ORDER(ELLLIST, node, count);
PROBE_VALUE(TRUE, 1);
PROBE_VALUE(FALSE, 0);

/* ---- epicsEvent.h ---- */
PROBE_TYPE((epicsEventId)0, struct epicsEventOSD *);
/* The hook and event tests pass these names, while the values here also hold code that uses plain
   0 and 1. */
PROBE_VALUE(epicsEventEmpty, 0);
PROBE_VALUE(epicsEventFull, 1);
PROBE_VALUE(epicsEventWaitOK, 0);
PROBE_VALUE(epicsEventWaitTimeout, 1);
PROBE_VALUE(epicsEventWaitError, 2);
/* Checks that the constant belongs to the enum the functions take; in C++ a plain int would not
   convert to it. */
PROBE_CXX_TYPE(epicsEventFull, epicsEventInitialState);
PROBE_CXX_TYPE(epicsEventWaitError, epicsEventWaitStatus);
/* Comparing the pointer type pins the return type and all parameters at once. The same form is
   used for the other functions below. */
PROBE_TYPE(&epicsEventCreate, epicsEventId (*)(epicsEventInitialState));
PROBE_TYPE(&epicsEventMustCreate, epicsEventId (*)(epicsEventInitialState));
PROBE_TYPE(&epicsEventSignal, void (*)(epicsEventId));
PROBE_TYPE(&epicsEventDestroy, void (*)(epicsEventId));
PROBE_TYPE(&epicsEventWait, epicsEventWaitStatus (*)(epicsEventId));
PROBE_TYPE(&epicsEventWaitWithTimeout, epicsEventWaitStatus (*)(epicsEventId, double));
/* Returns the same status type as the two waits, so callers can compare its result with
   epicsEventWaitOK, not treat it as true or false: OK is 0. */
PROBE_TYPE(&epicsEventTryWait, epicsEventWaitStatus (*)(epicsEventId));

/* ---- epicsMutex.h ---- */
PROBE_TYPE((epicsMutexId)0, struct epicsMutexParm *);
/* Success is 0 here as well, so a bare truth test of the result reads the wrong way round. */
PROBE_VALUE(epicsMutexLockOK, 0);
PROBE_VALUE(epicsMutexLockTimeout, 1);
PROBE_VALUE(epicsMutexLockError, 2);
PROBE_CXX_TYPE(epicsMutexLockOK, epicsMutexLockStatus);
/* Takes a text and an int besides returning the handle; epicsMutexCreate(), checked below, takes
   nothing. */
PROBE_TYPE(&epicsMutexOsiCreate, epicsMutexId (*)(const char *, int));
PROBE_TYPE(&epicsMutexLock, epicsMutexLockStatus (*)(epicsMutexId));
PROBE_TYPE(&epicsMutexUnlock, void (*)(epicsMutexId));
PROBE_TYPE(&epicsMutexDestroy, void (*)(epicsMutexId));
/* Written as a call and not as an address, which also works if the name is a macro. The operand is
   not evaluated, so no mutex is made. */
PROBE_TYPE(epicsMutexCreate(), epicsMutexId);

/* ---- epicsThread.h ---- */
PROBE_TYPE((EPICSTHREADFUNC)0, void (*)(void *));
PROBE_TYPE((epicsThreadId)0, struct epicsThreadOSD *);
PROBE_VALUE(epicsThreadStackSmall, 0);
PROBE_VALUE(epicsThreadStackMedium, 1);
PROBE_VALUE(epicsThreadStackBig, 2);
/* Ties the three stack constants to the enum that epicsThreadGetStackSize takes. */
PROBE_CXX_TYPE(epicsThreadStackBig, epicsThreadStackSizeClass);
PROBE_VALUE(epicsThreadPriorityMax, 99);
/* The priorities are numbers from 0 to 99, with larger meaning more urgent. The named levels below
   lie within that range. */
PROBE_VALUE(epicsThreadPriorityMin, 0);
PROBE_VALUE(epicsThreadPriorityLow, 10);
PROBE_VALUE(epicsThreadPriorityMedium, 50);
PROBE_VALUE(epicsThreadPriorityHigh, 90);
PROBE_VALUE(epicsThreadPriorityCAServerLow, 20);
PROBE_VALUE(epicsThreadPriorityCAServerHigh, 40);
PROBE_VALUE(epicsThreadPriorityScanLow, 60);
PROBE_VALUE(epicsThreadPriorityScanHigh, 70);
/* The shell sits one above epicsThreadPriorityHigh, at the same 91 as epicsThreadPriorityBaseMax. */
PROBE_VALUE(epicsThreadPriorityIocsh, 91);
PROBE_VALUE(epicsThreadPriorityBaseMax, 91);
PROBE_TYPE(&epicsThreadGetStackSize, unsigned int (*)(epicsThreadStackSizeClass));
/* Priority and stack size are neighbouring unsigned ints. The type check cannot tell them apart,
   so a swap at a call would compile. */
PROBE_TYPE(&epicsThreadCreate,
           epicsThreadId (*)(const char *, unsigned int, unsigned int, EPICSTHREADFUNC, void *));
PROBE_TYPE(&epicsThreadSleep, void (*)(double));

/* ---- epicsMessageQueue.h ---- */
PROBE_TYPE((epicsMessageQueueId)0, struct epicsMessageQueueOSD *);
/* Capacity and message size are both unsigned as well; the queue tests pass the capacity first, as
   in (8, 24). */
PROBE_TYPE(&epicsMessageQueueCreate, epicsMessageQueueId (*)(unsigned int, unsigned int));
/* The message is a plain void * even for sending, so a caller holding const data needs a cast. */
PROBE_TYPE(&epicsMessageQueueTrySend, int (*)(epicsMessageQueueId, void *, unsigned int));
PROBE_TYPE(&epicsMessageQueueSend, int (*)(epicsMessageQueueId, void *, unsigned int));
PROBE_TYPE(&epicsMessageQueueReceive, int (*)(epicsMessageQueueId, void *, unsigned int));
/* The result is a signed int, which leaves negative values free for a receive that got nothing;
   the queue test loops while it is >= 0. */
PROBE_TYPE(&epicsMessageQueueReceiveWithTimeout,
           int (*)(epicsMessageQueueId, void *, unsigned int, double));
PROBE_TYPE(&epicsMessageQueuePending, int (*)(epicsMessageQueueId));
PROBE_TYPE(&epicsMessageQueueDestroy, void (*)(epicsMessageQueueId));

/* ---- epicsTimer.h ---- */
PROBE_TYPE((epicsTimerId)0, struct epicsTimerForC *);
PROBE_TYPE((epicsTimerCallback)0, void (*)(void *));
PROBE_TYPE((epicsTimerQueueId)0, struct epicsTimerQueueActiveForC *);
/* The first parameter is an int and the second unsigned, so here the types do fix which is which. */
PROBE_TYPE(&epicsTimerQueueAllocate, epicsTimerQueueId (*)(int, unsigned int));
PROBE_TYPE(&epicsTimerQueueRelease, void (*)(epicsTimerQueueId));
PROBE_TYPE(&epicsTimerQueueCreateTimer,
           epicsTimerId (*)(epicsTimerQueueId, epicsTimerCallback, void *));
/* Needs the queue as well as the timer, so whoever destroys a timer must still hold the queue it
   came from. */
PROBE_TYPE(&epicsTimerQueueDestroyTimer, void (*)(epicsTimerQueueId, epicsTimerId));
/* Takes a time stamp by const pointer, whereas epicsTimerStartDelay takes seconds as a double. */
PROBE_TYPE(&epicsTimerStartTime, void (*)(epicsTimerId, const epicsTimeStamp *));
PROBE_TYPE(&epicsTimerStartDelay, void (*)(epicsTimerId, double));
PROBE_TYPE(&epicsTimerCancel, void (*)(epicsTimerId));

/* ---- epicsExit.h, epicsInterrupt.h, errlog.h ---- */
PROBE_TYPE(&epicsAtExit, int (*)(void (*)(void *), void *));
PROBE_TYPE(&epicsExit, void (*)(int));
/* The int that the lock returns has the type the unlock takes, so it can be kept in a local
   variable and handed back. */
PROBE_TYPE(&epicsInterruptLock, int (*)(void));
PROBE_TYPE(&epicsInterruptUnlock, void (*)(int));
/* An int and not a bool, as the header has to work in C. */
PROBE_TYPE(&epicsInterruptIsInterruptContext, int (*)(void));
PROBE_TYPE(&epicsInterruptContextMessage, void (*)(const char *));
/* (printf attribute: checked by assignment, not by type identity) */
static int (*probeErrlogPrintf)(const char *, ...) = errlogPrintf;
PROBE_TYPE(&errlogMessage, int (*)(const char *));

/* ---- callback.h ---- */
PROBE_VALUE(NUM_CALLBACK_PRIORITIES, 3);
/* The three priorities run from 0 to NUM_CALLBACK_PRIORITIES - 1, so they can index an array of
   that size. */
PROBE_VALUE(priorityLow, 0);
PROBE_VALUE(priorityMedium, 1);
PROBE_VALUE(priorityHigh, 2);
/* The parameter type is the tag struct callbackPvt; a check below shows that this is CALLBACK
   itself, so a callback gets the very structure that was requested. */
PROBE_MEMBER(CALLBACK, callback, void (*)(struct callbackPvt *));
PROBE_MEMBER(CALLBACK, priority, int);
PROBE_MEMBER(CALLBACK, user, void *);
/* Like user, this is an untyped pointer, so the type checks cannot tell the two apart and the
   order check has to. */
PROBE_MEMBER(CALLBACK, timer, void *);
PROBE_ORDER(CALLBACK, callback, priority);
PROBE_ORDER(CALLBACK, priority, user);
PROBE_ORDER(CALLBACK, user, timer);
PROBE_TYPE((struct callbackPvt *)0, CALLBACK *);
PROBE_TYPE(&callbackRequest, void (*)(CALLBACK *));
PROBE_TYPE(&callbackRequestDelayed, void (*)(CALLBACK *, double));
/* The int in the middle is the priority and the last pointer is untyped, so a record of any type
   can be passed without a cast. */
PROBE_TYPE(&callbackRequestProcessCallback, void (*)(CALLBACK *, int, void *));

/* ---- dbScan.h, menuScan.h, dbLock.h, dbAccessDefs.h ---- */
PROBE_TYPE((IOSCANPVT)0, struct io_scan_list *);
/* Takes the address of the handle, so that it can fill it in; scanIoRequest takes the handle
   itself. */
PROBE_TYPE(&scanIoInit, void (*)(IOSCANPVT *));
PROBE_TYPE(&scanIoRequest, void (*)(IOSCANPVT));
PROBE_VALUE(menuScanPassive, 0);
/* The scan choices count up from 0 to 9 without a gap. Names with a leading underscore after
   menuScan are fractions of a second. */
PROBE_VALUE(menuScanEvent, 1);
PROBE_VALUE(menuScanI_O_Intr, 2);
PROBE_VALUE(menuScan10_second, 3);
PROBE_VALUE(menuScan5_second, 4);
PROBE_VALUE(menuScan2_second, 5);
PROBE_VALUE(menuScan1_second, 6);
PROBE_VALUE(menuScan_5_second, 7);
PROBE_VALUE(menuScan_2_second, 8);
PROBE_VALUE(menuScan_1_second, 9);
PROBE_CXX_TYPE(menuScanPassive, menuScan);
/* Takes a struct dbCommon *, so code holding a specific record such as aiRecord has to cast. That
   rests on the matching offsets checked further down. */
PROBE_TYPE(&dbScanLock, void (*)(struct dbCommon *));
PROBE_TYPE(&dbScanUnlock, void (*)(struct dbCommon *));
#ifdef __cplusplus
/* In C++ the volatile is part of the compared type, so it is really checked here. The C form can
   confirm only the int. */
PROBE_TYPE(interruptAccept, volatile int);
#else
PROBE_TYPE(interruptAccept, int);
#endif
PROBE_TYPE(&dbProcess, long (*)(struct dbCommon *));

/* ---- recGbl.h, alarm.h ---- */
PROBE_TYPE(&recGblRecordError, void (*)(long, void *, const char *));
/* These take void *, so a record of any type passes without a cast, unlike dbProcess. */
PROBE_TYPE(&recGblResetAlarms, unsigned short (*)(void *));
PROBE_TYPE(&recGblGetTimeStamp, void (*)(void *));
PROBE_TYPE(&recGblFwdLink, void (*)(void *));
/* Severities rise with their number. recGblSetSevr relies on that, as main() shows: a new alarm
   replaces the pending one only if its severity is greater. */
PROBE_VALUE(NO_ALARM, 0);
PROBE_VALUE(MINOR_ALARM, 1);
PROBE_VALUE(MAJOR_ALARM, 2);
PROBE_VALUE(INVALID_ALARM, 3);
/* Severity and condition are separate enums in C++. In C both are plain ints, so swapped arguments
   would pass unnoticed there. */
PROBE_CXX_TYPE(INVALID_ALARM, epicsAlarmSeverity);
PROBE_CXX_TYPE(COMM_ALARM, epicsAlarmCondition);
/* The conditions run from 1 to 21 without a gap, and 0 is left to NO_ALARM, which serves as both
   severity and condition. */
PROBE_VALUE(READ_ALARM, 1);
PROBE_VALUE(WRITE_ALARM, 2);
PROBE_VALUE(HIHI_ALARM, 3);
PROBE_VALUE(HIGH_ALARM, 4);
PROBE_VALUE(LOLO_ALARM, 5);
PROBE_VALUE(LOW_ALARM, 6);
PROBE_VALUE(STATE_ALARM, 7);
PROBE_VALUE(COS_ALARM, 8);
PROBE_VALUE(COMM_ALARM, 9);
PROBE_VALUE(TIMEOUT_ALARM, 10);
PROBE_VALUE(HW_LIMIT_ALARM, 11);
PROBE_VALUE(CALC_ALARM, 12);
PROBE_VALUE(SCAN_ALARM, 13);
PROBE_VALUE(LINK_ALARM, 14);
PROBE_VALUE(SOFT_ALARM, 15);
PROBE_VALUE(BAD_SUB_ALARM, 16);
PROBE_VALUE(UDF_ALARM, 17);
PROBE_VALUE(DISABLE_ALARM, 18);
PROBE_VALUE(SIMM_ALARM, 19);
PROBE_VALUE(READ_ACCESS_ALARM, 20);
PROBE_VALUE(WRITE_ACCESS_ALARM, 21);

/* ---- status codes ---- */
PROBE_VALUE(M_dbAccess, 32833536);
/* The module bases are multiples of 65536: this one is 503 * 65536. The low 16 bits stay free for
   the code that is added to the base. */
PROBE_VALUE(M_drvSup, 32964608);
PROBE_VALUE(M_devSup, 33030144);
PROBE_VALUE(M_devLib, 34144256);
/* Codes of this module go up in odd steps: +1, +3, +5 and so on. */
PROBE_VALUE(S_dev_noDevSup, M_devSup + 1);
PROBE_VALUE(S_dev_noDSET, M_devSup + 3);
PROBE_VALUE(S_dev_missingSup, M_devSup + 5);
/* Given as a full number, it is M_devSup + 7 and fits between its neighbours, +5 and +9. */
PROBE_VALUE(S_dev_badInpType, 33030151);
PROBE_VALUE(S_dev_badOutType, M_devSup + 9);
PROBE_VALUE(S_dev_badInitRet, M_devSup + 11);
PROBE_VALUE(S_dev_badBus, M_devSup + 13);
PROBE_VALUE(S_dev_badCard, M_devSup + 15);
PROBE_VALUE(S_dev_badSignal, M_devSup + 17);
/* 33030163 is M_devSup + 19, between +17 and +21. */
PROBE_VALUE(S_dev_NoInit, 33030163);
PROBE_VALUE(S_dev_Conflict, M_devSup + 21);
PROBE_VALUE(S_dev_noDeviceFound, M_devSup + 23);
/* From here the S_dev_ codes count from M_devLib: 34144272 is M_devLib + 16 and the next is + 18.
   The shared prefix therefore covers two modules. */
PROBE_VALUE(S_dev_noMemory, 34144272);
PROBE_VALUE(S_dev_noDevice, 34144274);
PROBE_VALUE(S_dev_badRequest, M_devLib + 22);
PROBE_VALUE(S_dev_badInit, M_devLib + 27);
PROBE_VALUE(S_dev_deviceTMO, M_devLib + 30);
PROBE_VALUE(S_dev_badArgument, M_devLib + 33);
PROBE_VALUE(S_db_notFound, M_dbAccess + 1);
/* 32833551 is M_dbAccess + 15. */
PROBE_VALUE(S_db_badField, 32833551);
PROBE_VALUE(S_drv_noDrvSup, M_drvSup + 1);

/* ---- link.h ---- */
PROBE_VALUE(CONSTANT, 0);
PROBE_VALUE(PV_LINK, 1);
PROBE_VALUE(VME_IO, 2);
PROBE_VALUE(CAMAC_IO, 3);
PROBE_VALUE(AB_IO, 4);
PROBE_VALUE(GPIB_IO, 5);
PROBE_VALUE(BITBUS_IO, 6);
PROBE_VALUE(MACRO_LINK, 7);
/* The numbering jumps from 7 to 10, so the link types are not a dense range to index a table with. */
PROBE_VALUE(DB_LINK, 10);
PROBE_VALUE(CA_LINK, 11);
PROBE_VALUE(INST_IO, 12);
PROBE_VALUE(BBGPIB_IO, 13);
PROBE_VALUE(RF_IO, 14);
PROBE_VALUE(VXI_IO, 15);
PROBE_MEMBER(struct link, value, union value);
/* A short, not an enum: it holds one of the link type constants above and tells which member of
   the value union is in use. */
PROBE_MEMBER(struct link, type, short);
PROBE_MEMBER(struct link, text, char *);
PROBE_ORDER(struct link, value, type);
PROBE_ORDER(struct link, type, text);
/* DBLINK is only another name for struct link, which the record structs embed by value. Its size
   therefore moves all the fields behind it. */
PROBE_TYPE(*(DBLINK *)0, struct link);
/* Only types are checked for the union, as its members all start at offset 0 and have no order. */
PROBE_MEMBER(union value, constantStr, char *);
PROBE_MEMBER(union value, macro_link, struct macro_link);
PROBE_MEMBER(union value, pv_link, struct pv_link);
PROBE_MEMBER(union value, vmeio, struct vmeio);
PROBE_MEMBER(union value, camacio, struct camacio);
PROBE_MEMBER(union value, rfio, struct rfio);
PROBE_MEMBER(union value, abio, struct abio);
PROBE_MEMBER(union value, gpibio, struct gpibio);
PROBE_MEMBER(union value, bitbusio, struct bitbusio);
PROBE_MEMBER(union value, instio, struct instio);
PROBE_MEMBER(union value, bbgpibio, struct bbgpibio);
PROBE_MEMBER(union value, vxiio, struct vxiio);
/* The text of an INST_IO link is reached as value.instio.string. */
PROBE_MEMBER(struct instio, string, char *);

/* ---- devSup.h, drvSup.h, recSup.h ---- */
#ifdef __cplusplus
PROBE_TYPE((DEVSUPFUN)0, long (*)(void *));
#else
/* In C the empty parentheses leave the parameters open, so one pointer type serves functions with
   different arguments. In C++ the type takes exactly one void *. */
PROBE_TYPE((DEVSUPFUN)0, long (*)());
#endif
/* The same spelling for both builds, but C++ reads the empty parentheses as no parameters. */
PROBE_TYPE((DRVSUPFUN)0, long (*)());
PROBE_TYPE((RECSUPFUN)0, long (*)());
/* The table starts with a long, and the function pointers follow in a fixed sequence. */
PROBE_MEMBER(dset, number, long);
PROBE_MEMBER(dset, report, DEVSUPFUN);
PROBE_MEMBER(dset, init, DEVSUPFUN);
PROBE_MEMBER(dset, init_record, DEVSUPFUN);
PROBE_MEMBER(dset, get_ioint_info, DEVSUPFUN);
/* Support tables with further functions, like probeDev below, are read through a dset *, so
   position and not name decides which function is found. All four pointers share one type, which
   leaves the order checks as the only guard against a swap. */
PROBE_ORDER(dset, number, report);
PROBE_ORDER(dset, report, init);
PROBE_ORDER(dset, init, init_record);
PROBE_ORDER(dset, init_record, get_ioint_info);
/* The name exists both as a struct tag and as a typedef, and both must mean the same type. */
PROBE_TYPE((struct dset *)0, dset *);
PROBE_MEMBER(drvet, number, long);
PROBE_MEMBER(drvet, report, DRVSUPFUN);
PROBE_MEMBER(drvet, init, DRVSUPFUN);
PROBE_ORDER(drvet, number, report);
PROBE_ORDER(drvet, report, init);
PROBE_TYPE((struct drvet *)0, drvet *);
/* Only the tagged form struct rset is used here, where dset and drvet are also checked as
   typedefs. */
PROBE_MEMBER(struct rset, number, long);
PROBE_MEMBER(struct rset, report, RECSUPFUN);
/* From here each member is checked against the one before it, so that the lines form one unbroken
   chain from number to get_alarm_double. */
PROBE_ORDER(struct rset, number, report);
PROBE_MEMBER(struct rset, init, RECSUPFUN);
PROBE_ORDER(struct rset, report, init);
PROBE_MEMBER(struct rset, init_record, RECSUPFUN);
PROBE_ORDER(struct rset, init, init_record);
PROBE_MEMBER(struct rset, process, RECSUPFUN);
PROBE_ORDER(struct rset, init_record, process);
PROBE_MEMBER(struct rset, special, RECSUPFUN);
PROBE_ORDER(struct rset, process, special);
PROBE_MEMBER(struct rset, get_value, RECSUPFUN);
PROBE_ORDER(struct rset, special, get_value);
PROBE_MEMBER(struct rset, cvt_dbaddr, RECSUPFUN);
PROBE_ORDER(struct rset, get_value, cvt_dbaddr);
PROBE_MEMBER(struct rset, get_array_info, RECSUPFUN);
PROBE_ORDER(struct rset, cvt_dbaddr, get_array_info);
PROBE_MEMBER(struct rset, put_array_info, RECSUPFUN);
PROBE_ORDER(struct rset, get_array_info, put_array_info);
PROBE_MEMBER(struct rset, get_units, RECSUPFUN);
PROBE_ORDER(struct rset, put_array_info, get_units);
PROBE_MEMBER(struct rset, get_precision, RECSUPFUN);
PROBE_ORDER(struct rset, get_units, get_precision);
PROBE_MEMBER(struct rset, get_enum_str, RECSUPFUN);
PROBE_ORDER(struct rset, get_precision, get_enum_str);
PROBE_MEMBER(struct rset, get_enum_strs, RECSUPFUN);
PROBE_ORDER(struct rset, get_enum_str, get_enum_strs);
PROBE_MEMBER(struct rset, put_enum_str, RECSUPFUN);
PROBE_ORDER(struct rset, get_enum_strs, put_enum_str);
PROBE_MEMBER(struct rset, get_graphic_double, RECSUPFUN);
PROBE_ORDER(struct rset, put_enum_str, get_graphic_double);
PROBE_MEMBER(struct rset, get_control_double, RECSUPFUN);
PROBE_ORDER(struct rset, get_graphic_double, get_control_double);
PROBE_MEMBER(struct rset, get_alarm_double, RECSUPFUN);
PROBE_ORDER(struct rset, get_control_double, get_alarm_double);
/* The order chain would not notice a member added at the end; this does. With 8-byte longs and
   pointers, the last of the 17 functions starts at 136 and the table is 144 bytes. */
PROBE_ASSERT(sizeof(struct rset) == offsetof(struct rset, get_alarm_double) + sizeof(RECSUPFUN), "rset ends with get_alarm_double");

/* ---- iocsh.h ---- */
PROBE_VALUE(iocshArgInt, 0);
/* The type named in an iocshArg decides which member of iocshArgBuf holds the value: dval for this
   one, sval for both string kinds. */
PROBE_VALUE(iocshArgDouble, 1);
PROBE_VALUE(iocshArgString, 2);
PROBE_VALUE(iocshArgPdbbase, 3);
PROBE_VALUE(iocshArgArgv, 4);
PROBE_VALUE(iocshArgPersistentString, 5);
PROBE_CXX_TYPE(iocshArgInt, iocshArgType);
PROBE_MEMBER(iocshArgBuf, ival, int);
PROBE_MEMBER(iocshArgBuf, dval, double);
PROBE_MEMBER(iocshArgBuf, sval, char *);
PROBE_MEMBER(iocshArgBuf, vval, void *);
/* The count and the word list sit together in a nested struct, since an argv argument needs both
   at once. */
PROBE_MEMBER(iocshArgBuf, aval.ac, int);
PROBE_MEMBER(iocshArgBuf, aval.av, char **);
/* A union, so reading a member other than the one the argument type calls for gives meaningless
   data. */
PROBE_TYPE((union iocshArgBuf *)0, iocshArgBuf *);
PROBE_MEMBER(iocshArg, name, const char *);
PROBE_MEMBER(iocshArg, type, iocshArgType);
PROBE_ORDER(iocshArg, name, type);
PROBE_TYPE((struct iocshArg *)0, iocshArg *);
PROBE_MEMBER(iocshFuncDef, name, const char *);
PROBE_MEMBER(iocshFuncDef, nargs, int);
/* Both levels are const, so a table declared static const, such as args in main(), can be used
   without a cast. */
PROBE_MEMBER(iocshFuncDef, arg, const iocshArg *const *);
PROBE_ORDER(iocshFuncDef, name, nargs);
PROBE_ORDER(iocshFuncDef, nargs, arg);
/* Ensures that arg is the last member, so that an initialiser with three values fills the whole
   struct. With 8-byte pointers and a 4-byte int, arg is at 16 and the size is 24. */
PROBE_ASSERT(sizeof(iocshFuncDef) == offsetof(iocshFuncDef, arg) + sizeof(void *), "no usage member");
PROBE_TYPE((struct iocshFuncDef *)0, iocshFuncDef *);
/* The function gets the bare array without a count, so it must know from its own definition how
   many arguments to read. */
PROBE_TYPE((iocshCallFunc)0, void (*)(const iocshArgBuf *));
PROBE_TYPE(&iocshRegister, void (*)(const iocshFuncDef *, iocshCallFunc));
PROBE_TYPE(&iocsh, int (*)(const char *));
PROBE_TYPE(&iocshCmd, int (*)(const char *));

/* ---- menuConvert.h ---- */
PROBE_VALUE(menuConvertNO_CONVERSION, 0);
PROBE_VALUE(menuConvertSLOPE, 1);
PROBE_VALUE(menuConvertLINEAR, 2);
/* Thermocouple conversions begin here, above the three general choices. Of their values, this one
   and 14 are pinned. */
PROBE_VALUE(menuConverttypeKdegF, 3);
PROBE_VALUE(menuConverttypeSdegC, 14);
PROBE_CXX_TYPE(menuConvertSLOPE, menuConvert);

/* ---- dbCommon.h and the record structs ---- */
PROBE_TYPE((struct dbCommon *)0, dbCommon *);
/* 61 bytes hold at most 60 characters and the terminator; likewise desc holds 40 and asg 28. */
PROBE_ARRAY(dbCommon, name, char, 61);
PROBE_ARRAY(dbCommon, desc, char, 41);
PROBE_ORDER(dbCommon, name, desc);
PROBE_ARRAY(dbCommon, asg, char, 29);
PROBE_ORDER(dbCommon, desc, asg);
/* Stores a menuScan value in 16 bits, so reading it back as the enum needs a cast in C++. */
PROBE_MEMBER(dbCommon, scan, epicsEnum16);
/* As with struct rset, each field is checked against its predecessor, which makes a single chain
   from name to flnk. */
PROBE_ORDER(dbCommon, asg, scan);
PROBE_MEMBER(dbCommon, pini, epicsEnum16);
PROBE_ORDER(dbCommon, scan, pini);
PROBE_MEMBER(dbCommon, phas, epicsInt16);
PROBE_ORDER(dbCommon, pini, phas);
PROBE_MEMBER(dbCommon, evnt, epicsInt16);
PROBE_ORDER(dbCommon, phas, evnt);
PROBE_MEMBER(dbCommon, tse, epicsInt16);
PROBE_ORDER(dbCommon, evnt, tse);
PROBE_MEMBER(dbCommon, tsel, DBLINK);
PROBE_ORDER(dbCommon, tse, tsel);
PROBE_MEMBER(dbCommon, dtyp, epicsEnum16);
PROBE_ORDER(dbCommon, tsel, dtyp);
PROBE_MEMBER(dbCommon, disv, epicsInt16);
PROBE_ORDER(dbCommon, dtyp, disv);
PROBE_MEMBER(dbCommon, disa, epicsInt16);
PROBE_ORDER(dbCommon, disv, disa);
PROBE_MEMBER(dbCommon, sdis, DBLINK);
PROBE_ORDER(dbCommon, disa, sdis);
/* The lock is a handle, but the list after it is stored by value, so any change to ELLLIST shifts
   the rest of the record. */
PROBE_MEMBER(dbCommon, mlok, epicsMutexId);
PROBE_ORDER(dbCommon, sdis, mlok);
PROBE_MEMBER(dbCommon, mlis, ELLLIST);
PROBE_ORDER(dbCommon, mlok, mlis);
/* A run of single-byte flags like this one is followed by padding where a wider field needs
   alignment, which the order checks leave open. */
PROBE_MEMBER(dbCommon, disp, epicsUInt8);
PROBE_ORDER(dbCommon, mlis, disp);
PROBE_MEMBER(dbCommon, proc, epicsUInt8);
PROBE_ORDER(dbCommon, disp, proc);
PROBE_MEMBER(dbCommon, stat, epicsEnum16);
PROBE_ORDER(dbCommon, proc, stat);
PROBE_MEMBER(dbCommon, sevr, epicsEnum16);
PROBE_ORDER(dbCommon, stat, sevr);
/* nsta and nsev hold the alarm being gathered while a record is processed; stat and sevr above
   hold the one already in force. recGblSetSevr changes the new pair, as main() checks. */
PROBE_MEMBER(dbCommon, nsta, epicsEnum16);
PROBE_ORDER(dbCommon, sevr, nsta);
PROBE_MEMBER(dbCommon, nsev, epicsEnum16);
PROBE_ORDER(dbCommon, nsta, nsev);
PROBE_MEMBER(dbCommon, acks, epicsEnum16);
PROBE_ORDER(dbCommon, nsev, acks);
PROBE_MEMBER(dbCommon, ackt, epicsEnum16);
PROBE_ORDER(dbCommon, acks, ackt);
PROBE_MEMBER(dbCommon, diss, epicsEnum16);
PROBE_ORDER(dbCommon, ackt, diss);
PROBE_MEMBER(dbCommon, lcnt, epicsUInt8);
PROBE_ORDER(dbCommon, diss, lcnt);
PROBE_MEMBER(dbCommon, pact, epicsUInt8);
PROBE_ORDER(dbCommon, lcnt, pact);
PROBE_MEMBER(dbCommon, putf, epicsUInt8);
PROBE_ORDER(dbCommon, pact, putf);
PROBE_MEMBER(dbCommon, rpro, epicsUInt8);
PROBE_ORDER(dbCommon, putf, rpro);
/* The next fields point to types that may stay incomplete here, because only the pointer type is
   compared. */
PROBE_MEMBER(dbCommon, asp, struct asgMember *);
PROBE_ORDER(dbCommon, rpro, asp);
PROBE_MEMBER(dbCommon, ppn, struct putNotify *);
PROBE_ORDER(dbCommon, asp, ppn);
PROBE_MEMBER(dbCommon, ppnr, struct putNotifyRecord *);
PROBE_ORDER(dbCommon, ppn, ppnr);
PROBE_MEMBER(dbCommon, spvt, struct scan_element *);
PROBE_ORDER(dbCommon, ppnr, spvt);
/* The field has the same name as the tag of the struct it points to, so the word struct is needed
   in the type. The same goes for dset below. */
PROBE_MEMBER(dbCommon, rset, struct rset *);
PROBE_ORDER(dbCommon, spvt, rset);
PROBE_MEMBER(dbCommon, dset, struct dset *);
PROBE_ORDER(dbCommon, rset, dset);
/* Untyped on purpose of use: device support hangs its own data here and casts it back. */
PROBE_MEMBER(dbCommon, dpvt, void *);
PROBE_ORDER(dbCommon, dset, dpvt);
PROBE_MEMBER(dbCommon, rdes, struct dbRecordType *);
PROBE_ORDER(dbCommon, dpvt, rdes);
PROBE_MEMBER(dbCommon, lset, struct lockRecord *);
PROBE_ORDER(dbCommon, rdes, lset);
PROBE_MEMBER(dbCommon, prio, epicsEnum16);
PROBE_ORDER(dbCommon, lset, prio);
PROBE_MEMBER(dbCommon, tpro, epicsUInt8);
PROBE_ORDER(dbCommon, prio, tpro);
/* A plain char between two epicsUInt8 fields; the types are distinct even though the size is the
   same. */
PROBE_MEMBER(dbCommon, bkpt, char);
PROBE_ORDER(dbCommon, tpro, bkpt);
PROBE_MEMBER(dbCommon, udf, epicsUInt8);
PROBE_ORDER(dbCommon, bkpt, udf);
PROBE_MEMBER(dbCommon, time, epicsTimeStamp);
PROBE_ORDER(dbCommon, udf, time);
/* The last field of the common part, used below as the point where each record's own fields begin. */
PROBE_MEMBER(dbCommon, flnk, DBLINK);
PROBE_ORDER(dbCommon, time, flnk);
/* aiRecord: the common fields at the same places, then its own */
PROBE_ASSERT(offsetof(aiRecord, name) == 0, "aiRecord.name first");
/* A record pointer can stand in for a dbCommon * only if the common fields lie at equal offsets.
   The samples are spread from the start to the end, so an extra or resized field on the way tends
   to shift a later one. */
PROBE_ASSERT(offsetof(aiRecord, scan) == offsetof(dbCommon, scan), "aiRecord.scan");
PROBE_ASSERT(offsetof(aiRecord, mlok) == offsetof(dbCommon, mlok), "aiRecord.mlok");
PROBE_ASSERT(offsetof(aiRecord, time) == offsetof(dbCommon, time), "aiRecord.time");
PROBE_ASSERT(offsetof(aiRecord, flnk) == offsetof(dbCommon, flnk), "aiRecord.flnk");
PROBE_MEMBER(aiRecord, flnk, DBLINK);
PROBE_MEMBER(aiRecord, val, epicsFloat64);
PROBE_ORDER(aiRecord, flnk, val);
PROBE_MEMBER(aiRecord, inp, DBLINK);
PROBE_ORDER(aiRecord, val, inp);
/* Holds a menuConvert value in the 16-bit form. */
PROBE_MEMBER(aiRecord, linr, epicsEnum16);
PROBE_ORDER(aiRecord, inp, linr);
PROBE_MEMBER(aiRecord, eguf, epicsFloat64);
PROBE_ORDER(aiRecord, linr, eguf);
PROBE_MEMBER(aiRecord, egul, epicsFloat64);
PROBE_ORDER(aiRecord, eguf, egul);
PROBE_MEMBER(aiRecord, eslo, epicsFloat64);
PROBE_ORDER(aiRecord, egul, eslo);
PROBE_MEMBER(aiRecord, eoff, epicsFloat64);
PROBE_ORDER(aiRecord, eslo, eoff);
PROBE_MEMBER(aiRecord, aslo, epicsFloat64);
PROBE_ORDER(aiRecord, eoff, aslo);
PROBE_MEMBER(aiRecord, aoff, epicsFloat64);
PROBE_ORDER(aiRecord, aslo, aoff);
PROBE_MEMBER(aiRecord, smoo, epicsFloat64);
PROBE_ORDER(aiRecord, aoff, smoo);
/* Unsigned, while rval is signed. Adding the two in C works in unsigned arithmetic: an rval of -1
   and a roff of 0 give 4294967295 until converted back to a signed type. */
PROBE_MEMBER(aiRecord, roff, epicsUInt32);
PROBE_ORDER(aiRecord, smoo, roff);
PROBE_MEMBER(aiRecord, rval, epicsInt32);
PROBE_ORDER(aiRecord, roff, rval);
PROBE_MEMBER(aiRecord, oraw, epicsInt32);
PROBE_ORDER(aiRecord, rval, oraw);
/* aoRecord: the common fields at the same places, then its own */
PROBE_ASSERT(offsetof(aoRecord, name) == 0, "aoRecord.name first");
PROBE_ASSERT(offsetof(aoRecord, scan) == offsetof(dbCommon, scan), "aoRecord.scan");
PROBE_ASSERT(offsetof(aoRecord, mlok) == offsetof(dbCommon, mlok), "aoRecord.mlok");
PROBE_ASSERT(offsetof(aoRecord, time) == offsetof(dbCommon, time), "aoRecord.time");
PROBE_ASSERT(offsetof(aoRecord, flnk) == offsetof(dbCommon, flnk), "aoRecord.flnk");
PROBE_MEMBER(aoRecord, flnk, DBLINK);
PROBE_MEMBER(aoRecord, val, epicsFloat64);
PROBE_ORDER(aoRecord, flnk, val);
/* A second value beside val, with the same type, so the order checks are what keep val, oval and
   oroc apart. */
PROBE_MEMBER(aoRecord, oval, epicsFloat64);
PROBE_ORDER(aoRecord, val, oval);
PROBE_MEMBER(aoRecord, oroc, epicsFloat64);
PROBE_ORDER(aoRecord, oval, oroc);
PROBE_MEMBER(aoRecord, eguf, epicsFloat64);
PROBE_ORDER(aoRecord, oroc, eguf);
PROBE_MEMBER(aoRecord, egul, epicsFloat64);
PROBE_ORDER(aoRecord, eguf, egul);
PROBE_MEMBER(aoRecord, eslo, epicsFloat64);
PROBE_ORDER(aoRecord, egul, eslo);
PROBE_MEMBER(aoRecord, eoff, epicsFloat64);
PROBE_ORDER(aoRecord, eslo, eoff);
PROBE_MEMBER(aoRecord, aslo, epicsFloat64);
PROBE_ORDER(aoRecord, eoff, aslo);
PROBE_MEMBER(aoRecord, aoff, epicsFloat64);
PROBE_ORDER(aoRecord, aslo, aoff);
PROBE_MEMBER(aoRecord, drvh, epicsFloat64);
PROBE_ORDER(aoRecord, aoff, drvh);
PROBE_MEMBER(aoRecord, drvl, epicsFloat64);
PROBE_ORDER(aoRecord, drvh, drvl);
/* Output records name their hardware link out where input records have inp, and it sits after the
   conversion fields here. */
PROBE_MEMBER(aoRecord, out, DBLINK);
PROBE_ORDER(aoRecord, drvl, out);
PROBE_MEMBER(aoRecord, dol, DBLINK);
PROBE_ORDER(aoRecord, out, dol);
PROBE_MEMBER(aoRecord, omsl, epicsEnum16);
PROBE_ORDER(aoRecord, dol, omsl);
PROBE_MEMBER(aoRecord, linr, epicsEnum16);
PROBE_ORDER(aoRecord, omsl, linr);
PROBE_MEMBER(aoRecord, roff, epicsUInt32);
PROBE_ORDER(aoRecord, linr, roff);
PROBE_MEMBER(aoRecord, rval, epicsInt32);
PROBE_ORDER(aoRecord, roff, rval);
PROBE_MEMBER(aoRecord, oraw, epicsInt32);
PROBE_ORDER(aoRecord, rval, oraw);
/* The readback pair is signed like rval in this record; in the binary and multi-bit output records
   it is unsigned. */
PROBE_MEMBER(aoRecord, rbv, epicsInt32);
PROBE_ORDER(aoRecord, oraw, rbv);
PROBE_MEMBER(aoRecord, orbv, epicsInt32);
PROBE_ORDER(aoRecord, rbv, orbv);
/* biRecord: the common fields at the same places, then its own */
PROBE_ASSERT(offsetof(biRecord, name) == 0, "biRecord.name first");
PROBE_ASSERT(offsetof(biRecord, scan) == offsetof(dbCommon, scan), "biRecord.scan");
PROBE_ASSERT(offsetof(biRecord, mlok) == offsetof(dbCommon, mlok), "biRecord.mlok");
PROBE_ASSERT(offsetof(biRecord, time) == offsetof(dbCommon, time), "biRecord.time");
PROBE_ASSERT(offsetof(biRecord, flnk) == offsetof(dbCommon, flnk), "biRecord.flnk");
PROBE_MEMBER(biRecord, flnk, DBLINK);
PROBE_MEMBER(biRecord, val, epicsEnum16);
PROBE_ORDER(biRecord, flnk, val);
PROBE_MEMBER(biRecord, inp, DBLINK);
PROBE_ORDER(biRecord, val, inp);
/* Mask and raw values are unsigned here, unlike the signed rval of aiRecord, so bit operations on
   them carry no sign. */
PROBE_MEMBER(biRecord, mask, epicsUInt32);
PROBE_ORDER(biRecord, inp, mask);
PROBE_MEMBER(biRecord, rval, epicsUInt32);
PROBE_ORDER(biRecord, mask, rval);
PROBE_MEMBER(biRecord, oraw, epicsUInt32);
PROBE_ORDER(biRecord, rval, oraw);
/* Room for 25 characters and the terminator. */
PROBE_ARRAY(biRecord, znam, char, 26);
PROBE_ORDER(biRecord, oraw, znam);
PROBE_ARRAY(biRecord, onam, char, 26);
PROBE_ORDER(biRecord, znam, onam);
/* boRecord: the common fields at the same places, then its own */
PROBE_ASSERT(offsetof(boRecord, name) == 0, "boRecord.name first");
PROBE_ASSERT(offsetof(boRecord, scan) == offsetof(dbCommon, scan), "boRecord.scan");
PROBE_ASSERT(offsetof(boRecord, mlok) == offsetof(dbCommon, mlok), "boRecord.mlok");
PROBE_ASSERT(offsetof(boRecord, time) == offsetof(dbCommon, time), "boRecord.time");
PROBE_ASSERT(offsetof(boRecord, flnk) == offsetof(dbCommon, flnk), "boRecord.flnk");
PROBE_MEMBER(boRecord, flnk, DBLINK);
PROBE_MEMBER(boRecord, val, epicsEnum16);
PROBE_ORDER(boRecord, flnk, val);
PROBE_MEMBER(boRecord, out, DBLINK);
PROBE_ORDER(boRecord, val, out);
PROBE_MEMBER(boRecord, mask, epicsUInt32);
PROBE_ORDER(boRecord, out, mask);
PROBE_MEMBER(boRecord, rval, epicsUInt32);
PROBE_ORDER(boRecord, mask, rval);
PROBE_MEMBER(boRecord, oraw, epicsUInt32);
PROBE_ORDER(boRecord, rval, oraw);
PROBE_MEMBER(boRecord, rbv, epicsUInt32);
PROBE_ORDER(boRecord, oraw, rbv);
/* A floating-point field in an otherwise integer part of the record. */
PROBE_MEMBER(boRecord, high, epicsFloat64);
PROBE_ORDER(boRecord, rbv, high);
/* mbbiRecord: the common fields at the same places, then its own */
PROBE_ASSERT(offsetof(mbbiRecord, name) == 0, "mbbiRecord.name first");
PROBE_ASSERT(offsetof(mbbiRecord, scan) == offsetof(dbCommon, scan), "mbbiRecord.scan");
PROBE_ASSERT(offsetof(mbbiRecord, mlok) == offsetof(dbCommon, mlok), "mbbiRecord.mlok");
PROBE_ASSERT(offsetof(mbbiRecord, time) == offsetof(dbCommon, time), "mbbiRecord.time");
PROBE_ASSERT(offsetof(mbbiRecord, flnk) == offsetof(dbCommon, flnk), "mbbiRecord.flnk");
PROBE_MEMBER(mbbiRecord, flnk, DBLINK);
PROBE_MEMBER(mbbiRecord, val, epicsEnum16);
PROBE_ORDER(mbbiRecord, flnk, val);
PROBE_MEMBER(mbbiRecord, inp, DBLINK);
PROBE_ORDER(mbbiRecord, val, inp);
/* A signed count, while the mask it goes with is unsigned 32 bits. */
PROBE_MEMBER(mbbiRecord, nobt, epicsInt16);
PROBE_ORDER(mbbiRecord, inp, nobt);
PROBE_MEMBER(mbbiRecord, mask, epicsUInt32);
PROBE_ORDER(mbbiRecord, nobt, mask);
PROBE_MEMBER(mbbiRecord, rval, epicsUInt32);
PROBE_ORDER(mbbiRecord, mask, rval);
PROBE_MEMBER(mbbiRecord, oraw, epicsUInt32);
PROBE_ORDER(mbbiRecord, rval, oraw);
PROBE_MEMBER(mbbiRecord, shft, epicsUInt16);
PROBE_ORDER(mbbiRecord, oraw, shft);
PROBE_MEMBER(mbbiRecord, sdef, epicsInt16);
PROBE_ORDER(mbbiRecord, shft, sdef);
/* Sixteen state values start here, zrvl to ffvl, all of one type. The chain of checks fixes their
   sequence, which code stepping through them from the first one needs. */
PROBE_MEMBER(mbbiRecord, zrvl, epicsUInt32);
PROBE_ORDER(mbbiRecord, sdef, zrvl);
PROBE_MEMBER(mbbiRecord, onvl, epicsUInt32);
PROBE_ORDER(mbbiRecord, zrvl, onvl);
PROBE_MEMBER(mbbiRecord, twvl, epicsUInt32);
PROBE_ORDER(mbbiRecord, onvl, twvl);
PROBE_MEMBER(mbbiRecord, thvl, epicsUInt32);
PROBE_ORDER(mbbiRecord, twvl, thvl);
PROBE_MEMBER(mbbiRecord, frvl, epicsUInt32);
PROBE_ORDER(mbbiRecord, thvl, frvl);
PROBE_MEMBER(mbbiRecord, fvvl, epicsUInt32);
PROBE_ORDER(mbbiRecord, frvl, fvvl);
PROBE_MEMBER(mbbiRecord, sxvl, epicsUInt32);
PROBE_ORDER(mbbiRecord, fvvl, sxvl);
PROBE_MEMBER(mbbiRecord, svvl, epicsUInt32);
PROBE_ORDER(mbbiRecord, sxvl, svvl);
PROBE_MEMBER(mbbiRecord, eivl, epicsUInt32);
PROBE_ORDER(mbbiRecord, svvl, eivl);
PROBE_MEMBER(mbbiRecord, nivl, epicsUInt32);
PROBE_ORDER(mbbiRecord, eivl, nivl);
PROBE_MEMBER(mbbiRecord, tevl, epicsUInt32);
PROBE_ORDER(mbbiRecord, nivl, tevl);
PROBE_MEMBER(mbbiRecord, elvl, epicsUInt32);
PROBE_ORDER(mbbiRecord, tevl, elvl);
PROBE_MEMBER(mbbiRecord, tvvl, epicsUInt32);
PROBE_ORDER(mbbiRecord, elvl, tvvl);
PROBE_MEMBER(mbbiRecord, ttvl, epicsUInt32);
PROBE_ORDER(mbbiRecord, tvvl, ttvl);
PROBE_MEMBER(mbbiRecord, ftvl, epicsUInt32);
PROBE_ORDER(mbbiRecord, ttvl, ftvl);
PROBE_MEMBER(mbbiRecord, ffvl, epicsUInt32);
/* The end of that run: counting from zrvl as 0, ffvl is number 15. */
PROBE_ORDER(mbbiRecord, ftvl, ffvl);
/* mbboRecord: the common fields at the same places, then its own */
PROBE_ASSERT(offsetof(mbboRecord, name) == 0, "mbboRecord.name first");
PROBE_ASSERT(offsetof(mbboRecord, scan) == offsetof(dbCommon, scan), "mbboRecord.scan");
PROBE_ASSERT(offsetof(mbboRecord, mlok) == offsetof(dbCommon, mlok), "mbboRecord.mlok");
PROBE_ASSERT(offsetof(mbboRecord, time) == offsetof(dbCommon, time), "mbboRecord.time");
PROBE_ASSERT(offsetof(mbboRecord, flnk) == offsetof(dbCommon, flnk), "mbboRecord.flnk");
PROBE_MEMBER(mbboRecord, flnk, DBLINK);
PROBE_MEMBER(mbboRecord, val, epicsEnum16);
PROBE_ORDER(mbboRecord, flnk, val);
PROBE_MEMBER(mbboRecord, out, DBLINK);
PROBE_ORDER(mbboRecord, val, out);
PROBE_MEMBER(mbboRecord, nobt, epicsInt16);
PROBE_ORDER(mbboRecord, out, nobt);
PROBE_MEMBER(mbboRecord, mask, epicsUInt32);
PROBE_ORDER(mbboRecord, nobt, mask);
PROBE_MEMBER(mbboRecord, rval, epicsUInt32);
PROBE_ORDER(mbboRecord, mask, rval);
PROBE_MEMBER(mbboRecord, oraw, epicsUInt32);
PROBE_ORDER(mbboRecord, rval, oraw);
/* The readback pair stands between oraw and shft, so the fields behind it lie elsewhere than in
   mbbiRecord, and code for one record cannot be used on the other by a cast. */
PROBE_MEMBER(mbboRecord, rbv, epicsUInt32);
PROBE_ORDER(mbboRecord, oraw, rbv);
PROBE_MEMBER(mbboRecord, orbv, epicsUInt32);
PROBE_ORDER(mbboRecord, rbv, orbv);
PROBE_MEMBER(mbboRecord, shft, epicsUInt16);
PROBE_ORDER(mbboRecord, orbv, shft);
PROBE_MEMBER(mbboRecord, sdef, epicsInt16);
PROBE_ORDER(mbboRecord, shft, sdef);
/* The same sixteen state values as in mbbiRecord, in the same sequence. */
PROBE_MEMBER(mbboRecord, zrvl, epicsUInt32);
PROBE_ORDER(mbboRecord, sdef, zrvl);
PROBE_MEMBER(mbboRecord, onvl, epicsUInt32);
PROBE_ORDER(mbboRecord, zrvl, onvl);
PROBE_MEMBER(mbboRecord, twvl, epicsUInt32);
PROBE_ORDER(mbboRecord, onvl, twvl);
PROBE_MEMBER(mbboRecord, thvl, epicsUInt32);
PROBE_ORDER(mbboRecord, twvl, thvl);
PROBE_MEMBER(mbboRecord, frvl, epicsUInt32);
PROBE_ORDER(mbboRecord, thvl, frvl);
PROBE_MEMBER(mbboRecord, fvvl, epicsUInt32);
PROBE_ORDER(mbboRecord, frvl, fvvl);
PROBE_MEMBER(mbboRecord, sxvl, epicsUInt32);
PROBE_ORDER(mbboRecord, fvvl, sxvl);
PROBE_MEMBER(mbboRecord, svvl, epicsUInt32);
PROBE_ORDER(mbboRecord, sxvl, svvl);
PROBE_MEMBER(mbboRecord, eivl, epicsUInt32);
PROBE_ORDER(mbboRecord, svvl, eivl);
PROBE_MEMBER(mbboRecord, nivl, epicsUInt32);
PROBE_ORDER(mbboRecord, eivl, nivl);
PROBE_MEMBER(mbboRecord, tevl, epicsUInt32);
PROBE_ORDER(mbboRecord, nivl, tevl);
PROBE_MEMBER(mbboRecord, elvl, epicsUInt32);
PROBE_ORDER(mbboRecord, tevl, elvl);
PROBE_MEMBER(mbboRecord, tvvl, epicsUInt32);
PROBE_ORDER(mbboRecord, elvl, tvvl);
PROBE_MEMBER(mbboRecord, ttvl, epicsUInt32);
PROBE_ORDER(mbboRecord, tvvl, ttvl);
PROBE_MEMBER(mbboRecord, ftvl, epicsUInt32);
PROBE_ORDER(mbboRecord, ttvl, ftvl);
PROBE_MEMBER(mbboRecord, ffvl, epicsUInt32);
PROBE_ORDER(mbboRecord, ftvl, ffvl);
/* mbbiDirectRecord: the common fields at the same places, then its own */
PROBE_ASSERT(offsetof(mbbiDirectRecord, name) == 0, "mbbiDirectRecord.name first");
PROBE_ASSERT(offsetof(mbbiDirectRecord, scan) == offsetof(dbCommon, scan), "mbbiDirectRecord.scan");
PROBE_ASSERT(offsetof(mbbiDirectRecord, mlok) == offsetof(dbCommon, mlok), "mbbiDirectRecord.mlok");
PROBE_ASSERT(offsetof(mbbiDirectRecord, time) == offsetof(dbCommon, time), "mbbiDirectRecord.time");
PROBE_ASSERT(offsetof(mbbiDirectRecord, flnk) == offsetof(dbCommon, flnk), "mbbiDirectRecord.flnk");
PROBE_MEMBER(mbbiDirectRecord, flnk, DBLINK);
/* An epicsUInt16 value. epicsEnum16 is the same type, so this check would also accept a field
   declared with that name. */
PROBE_MEMBER(mbbiDirectRecord, val, epicsUInt16);
PROBE_ORDER(mbbiDirectRecord, flnk, val);
PROBE_MEMBER(mbbiDirectRecord, inp, DBLINK);
PROBE_ORDER(mbbiDirectRecord, val, inp);
PROBE_MEMBER(mbbiDirectRecord, nobt, epicsInt16);
PROBE_ORDER(mbbiDirectRecord, inp, nobt);
PROBE_MEMBER(mbbiDirectRecord, mask, epicsUInt32);
PROBE_ORDER(mbbiDirectRecord, nobt, mask);
PROBE_MEMBER(mbbiDirectRecord, rval, epicsUInt32);
PROBE_ORDER(mbbiDirectRecord, mask, rval);
PROBE_MEMBER(mbbiDirectRecord, oraw, epicsUInt32);
PROBE_ORDER(mbbiDirectRecord, rval, oraw);
PROBE_MEMBER(mbbiDirectRecord, shft, epicsUInt16);
PROBE_ORDER(mbbiDirectRecord, oraw, shft);
/* mbboDirectRecord: the common fields at the same places, then its own */
PROBE_ASSERT(offsetof(mbboDirectRecord, name) == 0, "mbboDirectRecord.name first");
PROBE_ASSERT(offsetof(mbboDirectRecord, scan) == offsetof(dbCommon, scan), "mbboDirectRecord.scan");
PROBE_ASSERT(offsetof(mbboDirectRecord, mlok) == offsetof(dbCommon, mlok), "mbboDirectRecord.mlok");
PROBE_ASSERT(offsetof(mbboDirectRecord, time) == offsetof(dbCommon, time), "mbboDirectRecord.time");
PROBE_ASSERT(offsetof(mbboDirectRecord, flnk) == offsetof(dbCommon, flnk), "mbboDirectRecord.flnk");
PROBE_MEMBER(mbboDirectRecord, flnk, DBLINK);
PROBE_MEMBER(mbboDirectRecord, val, epicsUInt16);
PROBE_ORDER(mbboDirectRecord, flnk, val);
PROBE_MEMBER(mbboDirectRecord, out, DBLINK);
PROBE_ORDER(mbboDirectRecord, val, out);
PROBE_MEMBER(mbboDirectRecord, nobt, epicsInt16);
PROBE_ORDER(mbboDirectRecord, out, nobt);
PROBE_MEMBER(mbboDirectRecord, mask, epicsUInt32);
PROBE_ORDER(mbboDirectRecord, nobt, mask);
PROBE_MEMBER(mbboDirectRecord, rval, epicsUInt32);
PROBE_ORDER(mbboDirectRecord, mask, rval);
PROBE_MEMBER(mbboDirectRecord, oraw, epicsUInt32);
PROBE_ORDER(mbboDirectRecord, rval, oraw);
PROBE_MEMBER(mbboDirectRecord, rbv, epicsUInt32);
PROBE_ORDER(mbboDirectRecord, oraw, rbv);
PROBE_MEMBER(mbboDirectRecord, orbv, epicsUInt32);
PROBE_ORDER(mbboDirectRecord, rbv, orbv);
/* Wider than the epicsUInt16 shift of the other multi-bit records, so a pointer to one cannot be
   used for the other. */
PROBE_MEMBER(mbboDirectRecord, shft, epicsUInt32);
PROBE_ORDER(mbboDirectRecord, orbv, shft);
/* stringinRecord: the common fields at the same places, then its own */
PROBE_ASSERT(offsetof(stringinRecord, name) == 0, "stringinRecord.name first");
PROBE_ASSERT(offsetof(stringinRecord, scan) == offsetof(dbCommon, scan), "stringinRecord.scan");
PROBE_ASSERT(offsetof(stringinRecord, mlok) == offsetof(dbCommon, mlok), "stringinRecord.mlok");
PROBE_ASSERT(offsetof(stringinRecord, time) == offsetof(dbCommon, time), "stringinRecord.time");
PROBE_ASSERT(offsetof(stringinRecord, flnk) == offsetof(dbCommon, flnk), "stringinRecord.flnk");
PROBE_MEMBER(stringinRecord, flnk, DBLINK);
/* A fixed buffer of 40 bytes, terminator included, so text copied into it is limited to 39
   characters. */
PROBE_ARRAY(stringinRecord, val, char, 40);
PROBE_ORDER(stringinRecord, flnk, val);
/* Has the same size as val, so a whole value can be copied from one to the other. */
PROBE_ARRAY(stringinRecord, oval, char, 40);
PROBE_ORDER(stringinRecord, val, oval);
PROBE_MEMBER(stringinRecord, inp, DBLINK);
PROBE_ORDER(stringinRecord, oval, inp);

/* ---- epicsExport.h ---- */
#ifdef __cplusplus
extern "C" {
#endif
/* A support table with two functions more than dset has. Its first members repeat the dset layout,
   so it can be read through a dset *. The 6 counts the function pointers that follow number. */
static struct {
    long number;
    DEVSUPFUN report, init, init_record, get_ioint_info, read_ai, special_linconv;
} probeDev = {6, 0, 0, 0, 0, 0, 0};
/* Likewise the 2 counts report and init. */
static drvet probeDrv = {2, 0, 0};
static int probeVar = 5;
static void probeRegistrar(void) {}
/* Creates a pointer variable named from the type and the object, here pvar_dset_probeDev. The
   objects are static, so these pointers are the way to reach them from elsewhere. */
epicsExportAddress(dset, probeDev);
epicsExportAddress(drvet, probeDrv);
epicsExportAddress(int, probeVar);
/* Takes no type argument; the generated name has func in that place. */
epicsExportRegistrar(probeRegistrar);
#ifdef __cplusplus
}
#endif
/* The variable has the general table type and not that of probeDev, so users see only the common
   members. */
PROBE_TYPE(pvar_dset_probeDev, dset *);
PROBE_TYPE(pvar_drvet_probeDrv, drvet *);
PROBE_TYPE(pvar_int_probeVar, int *);
PROBE_TYPE(pvar_func_probeRegistrar, REGISTRAR);
PROBE_TYPE((REGISTRAR)0, void (*)(void));

/* Macros and functions used as device support uses them. */
static void probeCallbackFunc(CALLBACK *pcb)
{
    void *user;
    /* A macro that assigns to its first argument, which is why user is passed without an address
       operator. */
    callbackGetUser(user, pcb);
    (void)user;
}

/* Only registered, never run by main(); its signature has to match iocshCallFunc exactly. */
static void probeIocshCall(const iocshArgBuf *args)
{
    (void)args;
}

int main(void)
{
    /* Static const tables, as a command definition must remain valid while the command is
       registered. */
    static const iocshArg arg0 = {"bus", iocshArgPersistentString};
    static const iocshArg *const args[] = {&arg0};
    static const iocshFuncDef def = {"probeCommand", 1, args};
    /* Four zeros for the four members checked above; the macros below then fill three of them. */
    CALLBACK cb = {0, 0, 0, 0};
    /* Only nsev and nsta are given values before use, and they are the fields compared afterwards. */
    aiRecord ai;
    int raised;

    callbackSetCallback(probeCallbackFunc, &cb);
    callbackSetPriority(priorityHigh, &cb);
    callbackSetUser(&ai, &cb);
    /* Looks at the members directly, so that each macro is shown to store in the right one; 2 is
       priorityHigh. */
    if (cb.callback != probeCallbackFunc || cb.priority != 2 || cb.user != (void *)&ai)
        return 1;

    ai.nsev = MINOR_ALARM;
    ai.nsta = HIGH_ALARM;
    /* INVALID (3) is above the pending MINOR (1), so the call reports a change and replaces both
       severity and condition. */
    raised = recGblSetSevr(&ai, COMM_ALARM, INVALID_ALARM);
    if (!raised || ai.nsev != INVALID_ALARM || ai.nsta != COMM_ALARM)
        return 2;
    /* MAJOR (2) is below the pending INVALID (3), so the call returns 0 and COMM_ALARM stays. */
    raised = recGblSetSevr(&ai, TIMEOUT_ALARM, MAJOR_ALARM);
    if (raised || ai.nsta != COMM_ALARM)
        return 3;

    iocshRegister(&def, probeIocshCall);
    /* Reads the objects through the exported pointers: 6, 5 and 2 are the values they were
       initialised with. */
    if (pvar_dset_probeDev->number != 6 || *pvar_int_probeVar != 5 || pvar_drvet_probeDrv->number != 2)
        return 4;
    if (pvar_func_probeRegistrar != (REGISTRAR)probeRegistrar)
        return 5;
    {
        /* Compiles without a cast only if the va_list that errlog.h supplied is the standard one. */
        int (*va)(const char *, va_list) = probeVa;
        /* Uses the file-level pointers too, so the variable and the function they refer to are
           needed by the link. */
        if (!probeAccept || probeShared != 1 || !va || !probeErrlogPrintf)
            return 6;
    }
    return 0;
}
