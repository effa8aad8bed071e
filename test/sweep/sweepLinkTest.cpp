// Malformed link texts on records of every kind, in canioc: each record
// whose address does not parse, names no bus or is refused by its kind
// gets its kind's message at iocInit and never reaches a bus; the good
// records of the same IOC work. An identifier beyond 11 bits parses (the
// address keeps 16 bits, and canMessage's refusal is not looked at): such
// a record initialises, and each processing ends with a time-out alarm.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sweepIoc.h"

namespace {

struct Kind {
    const char *type;
    const char *field;      // INP or OUT
    const char *table;      // as its messages name it
    bool bits;              // the parameter is a bit number or shift, 0 to 7
};

const Kind kinds[] = {
    {"ai", "INP", "devAiCan", false},          {"ao", "OUT", "devAoCan", false},
    {"bi", "INP", "devBiCan", true},           {"bo", "OUT", "devBoCan", true},
    {"mbbi", "INP", "devMbbiCan", true},       {"mbbo", "OUT", "devMbboCan", true},
    {"mbbiDirect", "INP", "devMbbiDirectCan", true}, {"mbboDirect", "OUT", "devMbboDirectCan", true},
    {"stringin", "INP", "devSiCan", false},
};

// Addresses no kind takes: bus, separators, time-out, identifier, offset.
const char *const badAddresses[] = {
    "",                    // nothing
    "   ",                 // no name
    "nobus:0x181 1",       // no such bus
    "CAN0:0x181 1",        // names are case-sensitive
    "can0",                // no identifier
    "can0:",               // nothing after the colon
    "can0 0x181 1",        // no separator
    "can0:0x181",          // no parameter
    "can0:zz 1",           // not a number
    "can0/abc:0x181 1",    // time-out not a number
    "can0/100 0x181 1",    // time-out without the colon
    "can0:0x181.8 1",      // offset beyond 7
    "can0:0x181.x 1",      // offset not a number
    "can0:0x181,1",        // no blank before the parameter
};
// What only the bit kinds refuse.
const char *const badBitParameters[] = {"can0:0x181 8", "can0:0x181 -1", "can0:0x181 255"};
// Status records: bus and bit name.
const char *const badStatusLinks[] = {"", "can0", "nobus/BUS_OFF", "/BUS_OFF", "can0/bus_off", "can0/BUS_OF",
                                      "can0:NOPE"};

// Outputs get a value, so that a failed write shows its own alarm (an
// undefined value's would come first).
std::string record(const std::string &type, const std::string &name, const char *field, const char *dtyp,
                   const std::string &link)
{
    const std::string value = std::string(field) == "OUT" ? "    field(VAL, \"1\")\n" : "";
    return "record(" + type + ", \"" + name + "\") {\n    field(DTYP, \"" + dtyp + "\")\n    field(" + field +
           ", \"@" + link + "\")\n" + value + "}\n";
}

struct Placed {
    std::string name;
    std::string message;    // empty: it initialises
};

TEST(SweepLinks, EveryKindNamesItsBadAddressesAtInitAndTheRestWorks)
{
    std::string database;
    std::vector<Placed> placed;
    for (const Kind &k : kinds) {
        int n = 0;
        std::vector<const char *> texts(std::begin(badAddresses), std::end(badAddresses));
        if (k.bits)
            texts.insert(texts.end(), std::begin(badBitParameters), std::end(badBitParameters));
        for (const char *text : texts) {
            const std::string name = std::string(k.type) + ":bad" + std::to_string(n++);
            database += record(k.type, name, k.field, "CAN", text);
            placed.push_back({name, "record " + name + ": " + k.table + " (init_record) bad CAN address\n"});
        }
        const std::string wide = std::string(k.type) + ":wide";
        database += record(k.type, wide, k.field, "CAN", "can0/20:0x800 1");
        placed.push_back({wide, ""});
    }
    int n = 0;
    for (const char *text : badStatusLinks) {
        const std::string name = "status:bad" + std::to_string(n++);
        database += record("bi", name, "INP", "TIP810", text);
        placed.push_back({name, "record " + name + ": devBiTip810: Bad INP field type or value\n"});
    }

    sweep::SweepIoc ioc({}, database);
    ASSERT_TRUE(ioc.started());
    const std::string errors = ioc.session().errors();
    for (const Placed &p : placed) {
        if (p.message.empty())
            EXPECT_EQ(errors.find("record " + p.name + ":"), std::string::npos) << errors;
        else
            EXPECT_NE(errors.find(p.message), std::string::npos) << p.message << errors;
    }

    /* processed, the rejected records send nothing; the wide ones fail at
     * each processing with a time-out alarm */
    for (const Placed &p : placed)
        ioc.session().command("dbpf " + p.name + ".PROC 1");
    for (const Kind &k : kinds) {
        const std::string wide = std::string(k.type) + ":wide";
        std::string last;
        EXPECT_TRUE(ioc.session().poll("dbgf " + wide + ".STAT",
                                       [](const std::string &out) { return out.find("TIMEOUT") != std::string::npos; },
                                       &last))
            << wide << ": " << last;
    }
    ioc.expectBusesWork();
    const std::string frames = ioc.framesOf("can0", "n0");
    EXPECT_EQ(frames.find("181#"), std::string::npos) << frames;
}

}  // namespace
