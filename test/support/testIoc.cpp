/* testIoc.cpp: the framework's own loader, registration, iocInit and
 * database access, called as a start-up script would. */
#include "support/testIoc.h"
#include "support/freePort.h"

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>

#include <gtest/gtest.h>

#include <dbAccess.h>
/* errSymLookup: errMdef.h on 3.14, errlog.h on 7.0 */
#include <errMdef.h>
#include <errlog.h>
#include <dbStaticLib.h>
#include <iocInit.h>
#include <iocsh.h>

namespace cantest {

// Definitions go first because the load creates and fills pdbbase, which the registration function
// then works on. Either failure is added to the test's result here, so callers need only stop on
// false.
bool iocLoadDefinitionsFrom(const char *dbdFile, IocRegistration registration)
{
    if (dbLoadDatabase(dbdFile, nullptr, nullptr) != 0) {
        ADD_FAILURE() << "dbLoadDatabase " << dbdFile << " failed";
        return false;
    }
    if (registration(pdbbase) != 0) {
        ADD_FAILURE() << "the registration of " << dbdFile << " failed";
        return false;
    }
    return true;
}

bool iocLoadRecords(const std::string &text, const std::string &macros)
{
    // The process id and this counter keep paths apart between test processes running at once and
    // between calls in one of them: without TMPDIR, the first call in process 1234 writes
    // /tmp/canTestIoc.1234.0.db.
    static std::atomic<int> files{0};
    const char *tmp = getenv("TMPDIR");
    const std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/canTestIoc." +
                             std::to_string(getpid()) + "." + std::to_string(files++) + ".db";
    {
        // The stream lives in a scope of its own so that it is flushed and closed before the
        // loader opens the file.
        std::ofstream out(path);
        out << text << "\n";
        if (!out) {
            ADD_FAILURE() << "cannot write " << path;
            return false;
        }
    }
    const long status = dbLoadRecords(path.c_str(), macros.empty() ? nullptr : macros.c_str());
    // The loader has finished with the file by now, so it goes whether the records were taken or
    // refused.
    unlink(path.c_str());
    return status == 0;
}

bool iocStart()
{
    useOwnCaPorts();
    return iocInit() == 0;
}

int iocShell(const std::string &line)
{
    return iocshCmd(line.c_str());
}

dbCommon *iocRecord(const std::string &name)
{
    DBADDR addr;
    if (dbNameToAddr(name.c_str(), &addr) != 0) return nullptr;
    // Records of every type begin with the dbCommon fields, so the cast holds for any record.
    return static_cast<dbCommon *>(addr.precord);
}

long iocPut(const std::string &field, const std::string &value)
{
    DBADDR addr;
    if (dbNameToAddr(field.c_str(), &addr) != 0) return -1;
    char text[MAX_STRING_SIZE] = {};
    // copy() adds no terminator: the zeroed array and the byte held back supply it, and a longer
    // value is cut to fit.
    value.copy(text, sizeof text - 1);
    return dbPutField(&addr, DBR_STRING, text, 1);
}

std::string iocGet(const std::string &field)
{
    DBADDR addr;
    if (dbNameToAddr(field.c_str(), &addr) != 0) return "";
    char text[MAX_STRING_SIZE + 1] = {};
    // No options are asked for, only the value, and count limits an array field to its first
    // element.
    long options = 0, count = 1;
    if (dbGetField(&addr, DBR_STRING, text, &options, &count, nullptr) != 0) return "";
    return text;
}

std::string iocStatusText(long status)
{
    char text[256] = {};
    errlogInit(0);   // 7.0 fills the symbol table as its logging starts
    errSymLookup(status, text, sizeof text);
    return text;
}

} // namespace cantest
