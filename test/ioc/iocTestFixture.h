// iocTestFixture.h: an IOC in the test process: test definitions and a
// database loaded through the shell, iocInit, and access to records.
// iocInit runs once per process; gtest_discover_tests gives every test
// case a process of its own.
#ifndef INC_iocTestFixture_H
#define INC_iocTestFixture_H

#include <gtest/gtest.h>

#include <string>

#include "dbAccess.h"
#include "dbCommon.h"
#include "hostIoc.h"
#include "iocTestDevices.h"

namespace ioctest {

// A file with the given text, removed again at the end of its scope.
class TempFile {
public:
    TempFile(const std::string &text, const char *suffix);
    ~TempFile();
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

// Runs a shell line (as a script line would), returning its standard
// output; ok tells whether the line succeeded.
std::string shell(const std::string &line, bool *ok = nullptr);

// Loads iocTest.dbd and the database, then runs iocInit: all must
// succeed. What iocInit wrote to standard error goes to initErrors.
void startIoc(const std::string &database, const char *macros = nullptr, std::string *initErrors = nullptr);

inline dbCommon *record(const char *name)
{
    dbCommon *precord = hostFindRecord(name);
    EXPECT_NE(precord, nullptr) << name;
    return precord;
}

// A copy of a record taken under its lock (scan threads may be at it).
template <typename R>
R snapshot(const char *name)
{
    dbCommon *precord = record(name);
    R copy{};
    if (!precord)
        return copy;
    dbScanLock(precord);
    copy = *reinterpret_cast<R *>(precord);
    dbScanUnlock(precord);
    return copy;
}

inline void process(const char *name)
{
    if (dbCommon *precord = record(name)) {
        dbScanLock(precord);
        dbProcess(precord);
        dbScanUnlock(precord);
    }
}

}  // namespace ioctest

#endif  // INC_iocTestFixture_H
