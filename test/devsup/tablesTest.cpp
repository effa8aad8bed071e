/* The ten device-support tables: found by name as the framework finds
 * them, with their entries, and declared in the library's DBD file. */
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "devsupTest.h"

using namespace devsuptest;

namespace {

struct TableCase {
    const char *name;
    const char *recordType;
    const char *deviceType;
    long entries;
    bool ioIntr;   /* has get_ioint_info */
};

const TableCase tables[] = {
    {"devAiCan", "ai", "CAN", 6, true},
    {"devAoCan", "ao", "CAN", 6, true},
    {"devBiCan", "bi", "CAN", 5, true},
    {"devBoCan", "bo", "CAN", 5, true},
    {"devMbbiCan", "mbbi", "CAN", 5, true},
    {"devMbboCan", "mbbo", "CAN", 5, true},
    {"devMbbiDirectCan", "mbbiDirect", "CAN", 5, true},
    {"devMbboDirectCan", "mbboDirect", "CAN", 5, true},
    {"devSiWiener", "stringin", "CAN", 5, true},
    {"devBiTip810", "bi", "TIP810", 5, false},
};

} // namespace

TEST(Tables, EachIsRegisteredWithItsEntries)
{
    for (const TableCase &c : tables) {
        SCOPED_TRACE(c.name);
        Table *t = findTable(c.name);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->number, c.entries);
        EXPECT_EQ(t->report, nullptr);
        EXPECT_EQ(t->init, nullptr);
        EXPECT_NE(t->init_record, nullptr);
        EXPECT_EQ(t->get_ioint_info != nullptr, c.ioIntr);
        EXPECT_NE(t->io, nullptr);
        if (c.entries == 6) {
            EXPECT_NE(t->special_linconv, nullptr);
        }
    }
}

TEST(Tables, KindsHaveRoutinesOfTheirOwn)
{
    /* one pattern, but each kind's own instance of it */
    std::map<DEVSUPFUN, const char *> seen;
    for (const TableCase &c : tables) {
        Table *t = findTable(c.name);
        ASSERT_NE(t, nullptr) << c.name;
        for (DEVSUPFUN f : {t->init_record, t->get_ioint_info, t->io}) {
            if (!f) continue;
            auto previous = seen.emplace(f, c.name);
            EXPECT_TRUE(previous.second) << c.name << " shares a routine with " << previous.first->second;
        }
    }
}

TEST(Tables, DbdDeclaresEachWithItsRecordTypeAndDeviceType)
{
    std::ifstream file(DEVSUP_TEST_DBD);
    ASSERT_TRUE(file) << DEVSUP_TEST_DBD;
    std::stringstream text;
    text << file.rdbuf();
    const std::string dbd = text.str();

    std::map<std::string, std::string> declared;   /* table -> "record DTYP" */
    const std::regex device(R"re(device\(\s*(\w+)\s*,\s*INST_IO\s*,\s*(\w+)\s*,\s*"([^"]*)"\s*\))re");
    for (auto m = std::sregex_iterator(dbd.begin(), dbd.end(), device); m != std::sregex_iterator(); ++m) {
        EXPECT_TRUE(declared.emplace((*m)[2], (*m)[1].str() + " " + (*m)[3].str()).second)
            << (*m)[2] << " declared twice";
    }

    EXPECT_EQ(declared.size(), sizeof tables / sizeof tables[0]);
    for (const TableCase &c : tables)
        EXPECT_EQ(declared[c.name], std::string(c.recordType) + " " + c.deviceType) << c.name;
}
