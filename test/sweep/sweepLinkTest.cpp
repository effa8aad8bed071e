// Malformed link texts on records of every kind (badLinks.db, which the
// real IOC's tests load as well), in canioc: each record whose address
// does not parse, names no bus or is refused by its kind gets its kind's
// message at iocInit and never reaches a bus; the good records of the
// same IOC work. An identifier beyond 11 bits parses (the address keeps 16
// bits, and canMessage's refusal is not looked at): such a record
// initialises, and each processing ends with a time-out alarm.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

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

struct Placed {
    std::string type;
    std::string name;
    std::string message;    // empty: it initialises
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
            p.message = "Illegal field value PV: " + p.name + " devBiTip810: Bad INP field type or value\n";
        else if (p.name.find(":bad") != std::string::npos)
            p.message = "status = (811,2) not in symbol table PV: " + p.name + " " + tables.at(p.type) +
                        " (init_record) bad CAN address\n";
        placed.push_back(p);
    }
    return placed;
}

TEST(SweepLinks, EveryKindNamesItsBadAddressesAtInitAndTheRestWorks)
{
    std::ifstream file(CAN_TOP_DIR "/test/sweep/badLinks.db");
    const std::string database((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const std::vector<Placed> placed = placedRecords(database);
    ASSERT_GT(placed.size(), 100u) << "badLinks.db not read";

    sweep::SweepIoc ioc({}, database);
    ASSERT_TRUE(ioc.started());
    const std::string errors = ioc.session().errors();
    for (const Placed &p : placed) {
        if (p.message.empty())
            EXPECT_EQ(errors.find("PV: " + p.name + " "), std::string::npos) << errors;
        else
            EXPECT_NE(errors.find(p.message), std::string::npos) << p.message << errors;
    }

    /* processed, the rejected records send nothing; the wide ones fail at
     * each processing with a time-out alarm */
    for (const Placed &p : placed)
        ioc.session().command("dbpf " + p.name + ".PROC 1");
    for (const Placed &p : placed) {
        if (!p.message.empty())
            continue;
        std::string last;
        EXPECT_TRUE(ioc.session().poll("dbgf " + p.name + ".STAT",
                                       [](const std::string &out) { return out.find("TIMEOUT") != std::string::npos; },
                                       &last))
            << p.name << ": " << last;
    }
    ioc.expectBusesWork();
    const std::string frames = ioc.framesOf("can0", "n0");
    EXPECT_EQ(frames.find("181#"), std::string::npos) << frames;
}

}  // namespace
