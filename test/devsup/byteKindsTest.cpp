/* bi, bo, mbbi, mbbo, mbbiDirect and mbboDirect: one byte of the frame at
 * the offset; the bit number or shift of the parameter sets MASK (and
 * SHFT), the value is RVAL AND MASK. */
#include <string>

#include <gtest/gtest.h>

#include "devsupTest.h"

using namespace devsuptest;

namespace {

using Bytes = std::vector<std::uint8_t>;

// The values run from 0 and index the name table in typeName, so a change of order here must be
// made there too.
enum class Type { bi, mbbi, mbbiDirect, bo, mbbo, mbboDirect };

// A row's place in the table gives its identifier: row 0 is record and frame 0x500, row 3 is
// 0x503. Rows can be added without choosing identifiers.
struct InputCase {
    Type type;
    const char *address;     /* offset and parameter, after the identifier */
    epicsUInt32 maskBefore;  /* as the record support derives it from NOBT (bi: MASK as loaded) */
    Bytes data;
    // What the record must hold after one frame; shft is 0 for a bi, which has no SHFT field.
    epicsUInt32 mask, shft, rval, val;
};

// Traced for ".1 4" with maskBefore 0x07: NOBT is 3, and the shift of 4 makes MASK 0x70. Byte 1 is
// 0xD6, 0xD6 AND 0x70 is 0x50 (RVAL), and 0x50 shifted right by 4 gives VAL 5.
const InputCase inputCases[] = {
    {Type::bi, ".2 5", 0, {0x00, 0x00, 0xA5}, 0x20, 0, 0x20, 1},
    {Type::bi, ".2 6", 0, {0x00, 0x00, 0xA5}, 0x40, 0, 0x00, 0},
    {Type::bi, " 0", 0x55, {0x01}, 0x01, 0, 0x01, 1},          /* MASK overwritten */
    {Type::bi, " 7", 0, {0x80}, 0x80, 0, 0x80, 1},
    {Type::bi, ".3 4", 0, {0, 0, 0, 0x10, 0, 0, 0, 0}, 0x10, 0, 0x10, 1},
    {Type::bi, ".5 0", 0, {0x01, 0x01, 0x01}, 0x01, 0, 0, 0},  /* byte 5 not in the frame */
    {Type::mbbi, ".1 4", 0x07, {0x00, 0xD6}, 0x70, 4, 0x50, 5},
    {Type::mbbi, " 7", 0xFF, {0xFF}, 0x7F80, 7, 0x80, 1},     /* only bit 7 of the byte */
    {Type::mbbi, ".7 0", 0x0F, {0, 0, 0, 0, 0, 0, 0, 0x3C}, 0x0F, 0, 0x0C, 12},
    {Type::mbbiDirect, " 2", 0x0F, {0xA5}, 0x3C, 2, 0x24, 9},
    {Type::mbbiDirect, ".4 1", 0x03, {0, 0, 0, 0, 0xFE}, 0x06, 1, 0x06, 3},
};

struct OutputCase {
    Type type;
    const char *address;
    epicsUInt32 maskBefore;
    epicsUInt32 val;
    // Its length is the offset plus one: ".3 0" sends four bytes, an address without an offset
    // sends one.
    Bytes sent;              /* the frame's data, its length */
    epicsUInt32 mask, shft;
};

// Traced for mbboDirect ".1 1": VAL 5 shifted left by 1 is 0x0A, within MASK 0x0E, and goes in
// byte 1 after a zero byte. In the mbbo row ".2 0", VAL 0xF is cut to 0x07 by the three-bit MASK.
const OutputCase outputCases[] = {
    {Type::bo, ".3 0", 0, 1, {0x00, 0x00, 0x00, 0x01}, 0x01, 0},   /* bytes before the offset 0 */
    {Type::bo, " 5", 0, 1, {0x20}, 0x20, 0},
    {Type::bo, " 5", 0, 0, {0x00}, 0x20, 0},
    {Type::bo, ".7 7", 0, 1, {0, 0, 0, 0, 0, 0, 0, 0x80}, 0x80, 0},
    {Type::mbbo, " 4", 0x0F, 0xA, {0xA0}, 0xF0, 4},
    {Type::mbbo, " 4", 0xFF, 0xBC, {0xC0}, 0xFF0, 4},             /* the low 8 bits of 0xBC0 */
    {Type::mbbo, ".2 0", 0x07, 0xF, {0x00, 0x00, 0x07}, 0x07, 0},
    {Type::mbboDirect, ".1 1", 0x07, 5, {0x00, 0x0A}, 0x0E, 1},
    {Type::mbboDirect, " 6", 0x03, 3, {0xC0}, 0xC0, 6},
};

const char *typeName(Type t)
{
    static const char *const names[] = {"bi", "mbbi", "mbbiDirect", "bo", "mbbo", "mbboDirect"};
    return names[static_cast<int>(t)];
}

bool isBinary(Type t)
{
    return t == Type::bi || t == Type::bo;
}

/* The fields that give MASK before init_record: a bi's MASK is loaded as
 * it is, the multi-bit types make theirs from NOBT. */
Fields maskFields(Type t, epicsUInt32 mask)
{
    // No field is set for 0, so the record keeps the default of its definition.
    if (mask == 0) return {};
    if (isBinary(t)) return {{"MASK", std::to_string(mask)}};
    int bits = 0;
    // Counts the set bits, which equals NOBT because the multi-bit masks of the tables are runs of
    // ones from bit 0: 0x0F gives 4, 0xFF gives 8.
    for (epicsUInt32 m = mask; m; m >>= 1) bits += m & 1;
    return {{"NOBT", std::to_string(bits)}};
}

/* The fields the cases look at, of whichever record type. */
struct Values {
    epicsUInt32 mask, shft, rval, val;
};

// Reads several fields that belong together, so the caller must hold the record's lock; read()
// does this through locked().
template <class R>
Values valuesOf(R &rec)
{
    /* 7.0 has a signed VAL in the direct kinds */
    Values f{rec.mask, 0, rec.rval, static_cast<epicsUInt32>(rec.val)};
    // bi and boRecord have no SHFT member. The constexpr condition drops the access for those two
    // types, which would not compile otherwise, and leaves shft at 0.
    if constexpr (!std::is_same_v<R, biRecord> && !std::is_same_v<R, boRecord>) f.shft = rec.shft;
    return f;
}

template <class R>
dbCommon *make(const std::string &name, const std::string &address, const Fields &fields)
{
    return common(makeRecord<R>(name, address, fields));
}

// R must be the record's real type, since the cast from dbCommon is unchecked. opsOf pairs it with
// the make of the same type.
template <class R>
Values read(dbCommon *rec)
{
    return locked(*reinterpret_cast<R *>(rec), [](R &r) { return valuesOf(r); });
}

// Plain function pointers let one loop handle six record types, whose structures share no common
// type beyond dbCommon.
struct TypeOps {
    dbCommon *(*make)(const std::string &, const std::string &, const Fields &);
    Values (*values)(dbCommon *);
};

TypeOps opsOf(Type t)
{
    switch (t) {
    case Type::bi: return {make<biRecord>, read<biRecord>};
    case Type::mbbi: return {make<mbbiRecord>, read<mbbiRecord>};
    case Type::mbbiDirect: return {make<mbbiDirectRecord>, read<mbbiDirectRecord>};
    case Type::bo: return {make<boRecord>, read<boRecord>};
    case Type::mbbo: return {make<mbboRecord>, read<mbboRecord>};
    case Type::mbboDirect: return {make<mbboDirectRecord>, read<mbboDirectRecord>};
    }
    // Reached just for a value outside the enum; both pointers are then null and must not be
    // called.
    return {};
}

/* The value an output writes. An mbboDirect's value is its bits B0 to BF
 * (a processing that follows an invalid alarm takes VAL from them), each
 * put of one setting its bit of VAL. */
void setValue(Type t, dbCommon *rec, epicsUInt32 val)
{
    if (t != Type::mbboDirect) {
        setField(rec, "VAL", static_cast<double>(val));
        return;
    }
    // All sixteen bits are put, zeros included, so that no bit of an earlier value stays set. VAL
    // 5 puts 1 in B0 and B2 and 0 in the rest.
    for (unsigned bit = 0; bit < 16; ++bit) setField(rec, format("B%X", bit), static_cast<double>((val >> bit) & 1));
}

// Takes the first list by value, so the shared ioIntr list it is called with stays unchanged.
Fields plus(Fields fields, const Fields &more)
{
    fields.insert(fields.end(), more.begin(), more.end());
    return fields;
}

} // namespace

TEST(ByteKinds, InputsTakeTheirBitsOfTheByteAtTheOffset)
{
    cantest::Crate crate;
    sim::Node &peer = crate.node();
    std::vector<dbCommon *> records;
    unsigned id = 0x500;
    for (const InputCase &c : inputCases) {
        // The identifier is joined directly with the row's address: row 0 gives "bus0:0x500.2 5".
        records.push_back(opsOf(c.type).make(format("in%x", id), format("bus0:0x%x%s", id, c.address),
                                             plus(ioIntr, maskFields(c.type, c.maskBefore))));
        ++id;
    }
    ASSERT_TRUE(startIoc());
    for (size_t i = 0; i < records.size(); ++i) {
        ASSERT_EQ(initOf(records[i]).status, 0) << typeName(inputCases[i].type) << inputCases[i].address;
        // Sent ahead of the data frame with the same identifier. Were it to process the record,
        // the check for exactly one completion at the end would fail.
        peer.send(sim::remoteFrame(0x500 + static_cast<unsigned>(i), 8));   /* ignored */
        peer.send(frame(0x500 + static_cast<unsigned>(i), inputCases[i].data));
    }

    for (size_t i = 0; i < records.size(); ++i) {
        const InputCase &c = inputCases[i];
        SCOPED_TRACE(std::string(typeName(c.type)) + c.address);
        ASSERT_TRUE(waitCompletions(records[i], 1));
        EXPECT_EQ(completionsOf(records[i])[0].status, 0);
        EXPECT_EQ(completionsOf(records[i])[0].stat, NO_ALARM);
        const Values f = opsOf(c.type).values(records[i]);
        EXPECT_EQ(f.mask, c.mask);
        EXPECT_EQ(f.shft, c.shft);
        EXPECT_EQ(f.rval, c.rval);
        EXPECT_EQ(f.val, c.val);
    }
    // A second, unwanted processing could still be queued as a callback; the counts below mean
    // something only once the queues are drained.
    drainAllCallbacks();
    for (dbCommon *rec : records) EXPECT_EQ(completionsOf(rec).size(), 1u) << rec->name;
}

TEST(ByteKinds, OutputsSendTheirBitsInTheByteAtTheOffset)
{
    cantest::Crate crate;
    sim::Node &peer = crate.node();
    std::vector<dbCommon *> records;
    unsigned id = 0x600;
    for (const OutputCase &c : outputCases) {
        records.push_back(opsOf(c.type).make(format("out%x", id), format("bus0/2000:0x%x%s", id, c.address),
                                             maskFields(c.type, c.maskBefore)));
        ++id;
    }
    ASSERT_TRUE(startIoc());

    for (size_t i = 0; i < records.size(); ++i) {
        const OutputCase &c = outputCases[i];
        const unsigned frameId = 0x600 + static_cast<unsigned>(i);
        SCOPED_TRACE(std::string(typeName(c.type)) + c.address + " VAL " + std::to_string(c.val));
        // For an output, 2 is success: it tells the record support not to derive VAL from RVAL at
        // init.
        ASSERT_EQ(initOf(records[i]).status, 2);
        // The puts do not process the record, so the single completion checked below comes from
        // processNow alone.
        setValue(c.type, records[i], c.val);
        processNow(records[i]);
        ASSERT_EQ(completionsOf(records[i]).size(), 1u);
        EXPECT_EQ(completionsOf(records[i])[0].status, 0);
        EXPECT_EQ(completionsOf(records[i])[0].stat, NO_ALARM);
        const Values f = opsOf(c.type).values(records[i]);
        EXPECT_EQ(f.mask, c.mask);
        EXPECT_EQ(f.shft, c.shft);
        // Puts a marker frame behind the record's own and waits until the peer has it, so that a
        // missing or a second frame shows in the count below.
        flushTransmit(crate.bus(), peer);
        const auto sent = dataFramesOf(peer, frameId);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0], frame(frameId, c.sent)) << sim::formatFrame(sent[0]);
    }
}

// Both records are outputs with VAL 1. The passive one must stay idle on a remote request, while
// the I/O Intr one answers a remote request with its value and leaves a data frame alone.
TEST(ByteKinds, OutputsIgnoreDataFramesAndPassiveOnesRemoteRequests)
{
    cantest::Crate crate;
    sim::Node &peer = crate.node();
    auto &passive = makeRecord<boRecord>("passive", "bus0:0x610 0", {{"VAL", "1"}});
    auto &ioIntrBo = makeRecord<boRecord>("ioIntr", "bus0:0x611 0", {{"SCAN", "I/O Intr"}, {"VAL", "1"}});
    ASSERT_TRUE(startIoc());
    ASSERT_EQ(initStatusOf(passive), 2);
    ASSERT_EQ(initStatusOf(ioIntrBo), 2);
    // The passive record should give no completion to wait for, so a handler on its identifier
    // tells when the request has been dispatched.
    cantest::Counter &toPassive = watchFrames(crate.bus(), 0x610);

    peer.send(sim::remoteFrame(0x610, 1));
    // Carries 0 while the record holds 1. Sent before the remote request, so if it were taken as
    // an input, a second completion or a different byte in the reply would show it.
    peer.send(frame(0x611, {0x00}));
    peer.send(sim::remoteFrame(0x611, 1));
    ASSERT_TRUE(toPassive.waitFor(1));
    ASSERT_TRUE(waitCompletions(ioIntrBo, 1));
    drainAllCallbacks();
    EXPECT_TRUE(completionsOf(passive).empty());
    EXPECT_EQ(completionsOf(ioIntrBo).size(), 1u);
    // Without the marker's arrival, an empty list for 0x610 could just mean that a frame was still
    // on its way.
    flushTransmit(crate.bus(), peer);
    EXPECT_TRUE(dataFramesOf(peer, 0x610).empty());
    ASSERT_EQ(dataFramesOf(peer, 0x611).size(), 1u);
    EXPECT_EQ(dataFramesOf(peer, 0x611)[0], frame(0x611, {0x01}));
}
