// Malformed link texts on records of every kind (badLinks.db, which the
// real IOC's Channel Access tests load as well), in canDemo: each record
// whose address does not parse, names no bus or is refused by its kind
// gets its kind's message at iocInit, as the framework prints a record's
// error, and never reaches a bus; the good records of the same IOC work.
// An identifier beyond 11 bits parses (the address keeps 16 bits), but the
// driver takes no handler for it: such a record is refused as well.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <dbAccess.h>
/* errSymLookup: in errMdef.h on 3.14, errlog.h on 7.0 */
#include <errMdef.h>
#include <errlog.h>

#include "canBus.h"
#include "support/frameworkText.h"
#include "sweepIoc.h"

namespace {

// The messages of the kinds, by record type (the status records are bi
// with DTYP "TIP810", named status:...).
const std::map<std::string, std::string> tables = {
    {"ai", "devAiCan"},         {"ao", "devAoCan"},
    {"bi", "devBiCan"},         {"bo", "devBoCan"},
    {"mbbi", "devMbbiCan"},     {"mbbo", "devMbboCan"},
    {"mbbiDirect", "devMbbiDirectCan"}, {"mbboDirect", "devMbboDirectCan"},
    {"stringin", "devSiCan"},
};

// The framework's text for a status, as the IOC's record errors start:
// this process loads the same library, whose codes the table may hold.
std::string statusText(long status)
{
    char text[256] = {};
    errlogInit(0);   // 7.0 fills the symbol table as its logging starts
    errSymLookup(status, text, sizeof text);
    return text;
}

struct Placed {
    std::string type;
    std::string name;
    std::string message;
};

// The records of badLinks.db and what init_record must print for each, as
// the framework prints a record error.
std::vector<Placed> placedRecords(const std::string &database)
{
    std::vector<Placed> placed;
    std::istringstream lines(database);
    for (std::string line; std::getline(lines, line);) {
        /* record(<type>, "<name>") { */
        const size_t comma = line.find(", \"");
        if (line.rfind("record(", 0) != 0 || comma == std::string::npos)
            continue;
        const size_t nameEnd = line.find('"', comma + 3);
        Placed p{line.substr(7, comma - 7), line.substr(comma + 3, nameEnd - comma - 3), ""};
        if (p.name.rfind("status:bad", 0) == 0)
            p.message = cantest::recordError(statusText(S_db_badField), p.name,
                                             "devBiTip810: Bad INP field type or value");
        else if (p.name.rfind(p.type + ":bad", 0) == 0 && tables.count(p.type))
            /* the library's own text for its code, which it adds to the table */
            p.message = cantest::recordError("CAN: bad CAN address", p.name,
                                             tables.at(p.type) + " (init_record) bad CAN address");
        /* the empty line 3.14 adds may come after another thread's output */
        if (p.message.size() > 1 && p.message.compare(p.message.size() - 2, 2, "\n\n") == 0)
            p.message.pop_back();
        placed.push_back(p);
    }
    return placed;
}

TEST(SweepLinks, EveryKindRefusesItsBadAddressesAtInitAndTheRestWorks)
{
    std::ifstream file(cantest::sourceTop() + "/test/sweep/badLinks.db");
    const std::string database((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const std::vector<Placed> placed = placedRecords(database);
    ASSERT_GT(placed.size(), 100u) << "badLinks.db not read";

    sweep::SweepIoc ioc;
    ASSERT_TRUE(ioc.start({}, database));
    const std::string errors = ioc.session().errors();
    for (const Placed &p : placed) {
        ASSERT_FALSE(p.message.empty()) << p.name << ": not named as badLinks.db says";
        EXPECT_NE(errors.find(p.message), std::string::npos) << p.message << errors;
    }

    /* processed, the refused records send nothing: the node's frames are
     * the good output's alone, which follow every put of theirs on the bus */
    for (const Placed &p : placed)
        ioc.session().command("dbpf " + p.name + ".PROC 1");
    ioc.expectBusesWork();
    const std::string frames = ioc.framesOf("can0", "n0");
    std::istringstream shown(frames);
    std::string line;
    std::getline(shown, line);   // node n0: N frames received, M sent
    while (std::getline(shown, line))
        EXPECT_EQ(line.rfind("  123#", 0), 0u) << frames;
    ioc.expectCleanExit();
}

}  // namespace
