/* testIoc.h: the framework's IOC inside a test program.
 *
 * The program's database definitions (the framework's base.dbd, the CAN
 * library's and the simulator's, and any of the test's own) are expanded
 * and turned into a registration function at build time by
 * can_test_ioc(<target> [DBD files...]) (test/CMakeLists.txt). A test then
 * loads them, its records, and starts the IOC, as a start-up script does:
 *
 *   cantest::iocLoadDefinitions();
 *   cantest::iocShell("simMode fast");            // any shell line
 *   cantest::iocLoadRecords("record(ai, \"t:ai\") { field(DTYP, \"CAN\") ... }");
 *   cantest::iocStart();                           // iocInit
 *   dbCommon *ai = cantest::iocRecord("t:ai");
 *   cantest::iocPut("t:ai.PROC", "1");
 *
 * iocInit runs once per process, as in an IOC: each test case runs in a
 * process of its own (gtest_discover_tests). */
#ifndef INC_support_testIoc_H
#define INC_support_testIoc_H

#include <string>

#include <dbCommon.h>

struct dbBase;

namespace cantest {

using IocRegistration = int (*)(struct dbBase *);

/* dbLoadDatabase of the expanded file, then its registration function;
 * fails the test (and returns false) on an error. */
bool iocLoadDefinitionsFrom(const char *dbdFile, IocRegistration registration);

/* Records from text (written to a file of their own and loaded with
 * dbLoadRecords, macros as "a=1,b=2"); false when the loader refused them. */
bool iocLoadRecords(const std::string &text, const std::string &macros = "");

/* iocInit; false when it failed. */
bool iocStart();

/* One shell line through iocshCmd; its return value. */
int iocShell(const std::string &line);

/* The record of that name, or null. */
dbCommon *iocRecord(const std::string &name);

/* dbPutField / dbGetField of a field as text; a put returns its status,
 * a get returns "" for a field that is not there. */
long iocPut(const std::string &field, const std::string &value);
std::string iocGet(const std::string &field);

/* The framework's text for a status (errSymLookup), as its messages show
 * it: the releases word a status that no table holds differently. */
std::string iocStatusText(long status);

} // namespace cantest

/* The program's own definitions and registration function, named by
 * can_test_ioc(). */
#if defined(CAN_TEST_IOC_DBD) && defined(CAN_TEST_IOC_REGISTER)
extern "C" int CAN_TEST_IOC_REGISTER(struct dbBase *pbase);

namespace cantest {
inline bool iocLoadDefinitions()
{
    return iocLoadDefinitionsFrom(CAN_TEST_IOC_DBD, CAN_TEST_IOC_REGISTER);
}
} // namespace cantest
#endif

#endif /* INC_support_testIoc_H */
