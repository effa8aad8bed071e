// iocTestDevices.h: device support "Test" for every record type, a test
// driver, registrar and variables, all found by name through iocTest.dbd.
//
// A record's INP/OUT is "@" followed by space-separated settings:
//   init=N   what init_record returns (default 0)
//   io=N     what the read or write routine returns (inputs default 0)
//   rval=N   RVAL the device sets (at init and on each read)
//   val=X    VAL the device sets (number, or text for stringin)
//   alarm=S,V  raise status S with severity V (numbers) on each read/write
//   async    the routine sets PACT and returns; ioctest::complete()
//            finishes it through callbackRequestProcessCallback
//   intr     the record has an I/O Intr list; ioctest::interrupt() scans it
#ifndef INC_iocTestDevices_H
#define INC_iocTestDevices_H

#include <string>
#include <vector>

namespace ioctest {

constexpr double patience = 20.0;  // seconds: the suite also runs under sanitizers and qemu

// What the device routines of one record saw.
struct Seen {
    int initCalls = 0;
    int ioCalls = 0;            // read or write routine
    unsigned maskAtInit = 0;    // MASK when init_record ran
    unsigned lastRval = 0;      // RVAL at the last write
    double lastVal = 0;         // VAL at the last write
    std::string lastThread;     // thread of the last I/O call
};

Seen seen(const char *record);
// Blocks until the record's I/O routine has run at least calls times;
// false if that does not happen within seconds.
bool waitForIo(const char *record, int calls, double seconds = patience);
// Records in the order their I/O routine first ran.
std::vector<std::string> firstIoOrder();
// Finishes a pending asynchronous operation of the record.
void complete(const char *record);
// Requests an I/O Intr scan of the record's list.
void interrupt(const char *record);

// Device support init(after) calls, in order, and the driver's calls.
std::vector<int> deviceInitCalls();
int driverInitCalls();
int registrarCalls();

}  // namespace ioctest

#endif  // INC_iocTestDevices_H
