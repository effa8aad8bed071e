// iocTestFixture.cpp: the in-process IOC of the record-layer tests.
#include "iocTestFixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "dbAccessDefs.h"
#include "hostRegistry.h"
#include "iocInit.h"
#include "iocsh.h"

namespace ioctest {

// The text goes out in a single write whose count is dropped, and a failed mkstemps shows up
// later, when the returned path is opened.
TempFile::TempFile(const std::string &text, const char *suffix)
{
    // in the build tree, not in the machine's temporary folder
    mkdir(IOC_TEST_SCRATCH, 0755);
    std::string pattern = std::string(IOC_TEST_SCRATCH) + "/iocTestXXXXXX" + suffix;
    // mkstemps fills in the six X's in place, so it needs a writable, null-terminated copy; the
    // suffix length, 3 for ".db", tells it where they end.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = mkstemps(name.data(), static_cast<int>(std::strlen(suffix)));
    if (fd >= 0) {
        ssize_t n = write(fd, text.data(), text.size());
        (void)n;
        close(fd);
    }
    path_ = name.data();
}

TempFile::~TempFile()
{
    std::remove(path_.c_str());
}

std::string shell(const std::string &line, bool *ok)
{
    testing::internal::CaptureStdout();
    int status = iocshCmd(line.c_str());
    // Text still in the stdio buffer has to reach the redirected descriptor before the capture is
    // read back.
    std::fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    if (ok)
        *ok = status == 0;
    return out;
}

void startIoc(const std::string &database, const char *macros, std::string *initErrors)
{
    hostIocRegister();
    // Lives to the end of the function, so the file is still there when dbLoadRecords reads it.
    TempFile db(database, ".db");
    ASSERT_EQ(dbLoadDatabase("iocTest.dbd", IOC_TEST_DIR, nullptr), 0);
    ASSERT_EQ(dbLoadRecords(db.path().c_str(), macros), 0);
    // Both captures are closed before status is asserted, because an early return would leave them
    // open and gtest refuses a second capture of the same stream.
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    int status = iocInit();
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    if (initErrors)
        *initErrors = err;
    ASSERT_EQ(status, 0) << err;
    EXPECT_NE(err.find("iocRun: All initialization complete"), std::string::npos) << err;
}

}  // namespace ioctest
