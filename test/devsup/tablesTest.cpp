/* The twelve device-support tables: found by name as the framework finds
 * them, with their entries, declared in the library's DBD file, and
 * chosen by DTYP in the database the framework loaded. */
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <dbAccess.h>
#include <dbBase.h>
#include <dbStaticLib.h>

#include "devsupTest.h"

using namespace devsuptest;

namespace {

// For a text of blanks alone, first is npos, and substr would throw on it; the empty string is
// returned instead.
std::string trimmed(const std::string &s)
{
    const size_t first = s.find_first_not_of(" \t");
    const size_t last = s.find_last_not_of(" \t");
    return first == std::string::npos ? "" : s.substr(first, last - first + 1);
}

/* The four arguments of each device(...) line: record type, link type,
 * table, device type (quoted). */
std::vector<std::vector<std::string>> deviceLines(const std::string &dbd)
{
    std::vector<std::vector<std::string>> lines;
    std::istringstream in(dbd);
    for (std::string line; std::getline(in, line);) {
        line = trimmed(line);
        // rfind with position 0 is a test of the line's beginning. It also keeps back() from being
        // called on an empty line, which has already failed here.
        if (line.rfind("device(", 0) != 0 || line.back() != ')') continue;
        std::vector<std::string> arguments;
        // 7 is the length of "device(", and the closing parenthesis is the eighth character
        // dropped. The 33 characters of device(ai,INST_IO,devAiCan,"CAN") leave the 25 between the
        // parentheses.
        std::istringstream list(line.substr(7, line.size() - 8));
        for (std::string a; std::getline(list, a, ',');) arguments.push_back(trimmed(a));
        lines.push_back(arguments);
    }
    return lines;
}

// entries is the number the table itself must state. Tables with 6 have special_linconv as a
// further entry behind those of the 5-entry ones.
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
    {"devMbbiTip810", "mbbi", "TIP810", 5, true},
    {"devLiTip810", "longin", "TIP810", 5, true},
    {"devAiTip810", "ai", "TIP810", 6, true},
};

} // namespace

// Checks the tables as they are found by name, before any record uses them; a null entry is
// expected where the table offers no such routine.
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
        // special_linconv may be read only in a table of six entries; in one of five it would lie
        // beyond the table's end.
        if (c.entries == 6) {
            /* the TIP810 ai's value is not converted: nothing to recompute */
            EXPECT_EQ(t->special_linconv != nullptr, std::string(c.deviceType) == "CAN");
        }
    }
}

TEST(Tables, KindsHaveRoutinesOfTheirOwn)
{
    /* one pattern, but each kind's own instance of it */
    std::map<DEVSUPFUN, const char *> seen;
    // The map is keyed by routine address. A second insertion of the same address fails and hands
    // back the earlier entry, which names the table that had the routine first.
    for (const TableCase &c : tables) {
        Table *t = findTable(c.name);
        ASSERT_NE(t, nullptr) << c.name;
        for (DEVSUPFUN f : {t->init_record, t->get_ioint_info, t->io}) {
            // A table without get_ioint_info has a null here, which is no routine to share.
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
    std::map<std::string, std::string> declared;   /* table -> "record DTYP" */
    for (const auto &d : deviceLines(text.str())) {
        ASSERT_EQ(d.size(), 4u);
        EXPECT_EQ(d[1], "INST_IO") << d[2];
        EXPECT_TRUE(declared.emplace(d[2], d[0] + " " + d[3]).second) << d[2] << " declared twice";
    }

    // This must come before the loop below, whose operator[] adds an empty entry for a name not
    // declared. Equal sizes plus a match for each name also rule out declarations the table above
    // does not know.
    EXPECT_EQ(declared.size(), sizeof tables / sizeof tables[0]);
    for (const TableCase &c : tables)
        EXPECT_EQ(declared[c.name], std::string(c.recordType) + " \"" + c.deviceType + "\"") << c.name;
}

// Follows the path from a record type and its DTYP choice to the table's name in the loaded
// database, where the test before it read only the text of the DBD file.
TEST(Tables, LoadedDefinitionsChooseEachByItsDeviceType)
{
    ASSERT_NE(findTable("devAiCan"), nullptr);   /* the definitions are loaded */
    for (const TableCase &c : tables) {
        SCOPED_TRACE(c.name);
        DBENTRY entry;
        dbInitEntry(pdbbase, &entry);
        ASSERT_EQ(dbFindRecordType(&entry, c.recordType), 0);
        const devSup *chosen = nullptr;
        // The list holds ELLNODE pointers; the casts work because node is the first member of
        // devSup.
        for (auto *d = reinterpret_cast<const devSup *>(ellFirst(&entry.precordType->devList)); d;
             d = reinterpret_cast<const devSup *>(ellNext(&d->node)))
            if (std::string(d->choice) == c.deviceType) chosen = d;
        // Finished before the assertion, which would leave the test early. chosen points into the
        // database and not into the entry, so it stays valid.
        dbFinishEntry(&entry);
        ASSERT_NE(chosen, nullptr);
        EXPECT_STREQ(chosen->name, c.name);
        EXPECT_EQ(chosen->link_type, INST_IO);
    }
}
