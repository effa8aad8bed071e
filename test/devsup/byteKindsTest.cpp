/* bi, bo, mbbi, mbbo, mbbiDirect and mbboDirect: one byte of the frame at
 * the offset; the bit number or shift of the parameter sets MASK (and
 * SHFT), the value is RVAL AND MASK. */
#include <string>

#include <gtest/gtest.h>

#include "devsupTest.h"

using namespace devsuptest;

namespace {

using Bytes = std::vector<std::uint8_t>;

// The order must match the name table in typeName, which is indexed by the enumerator's value.
enum class Type { bi, mbbi, mbbiDirect, bo, mbbo, mbboDirect };

// One row serves single-bit and multi-bit types alike; the expected shift is 0 for bi, which has
// no such field to read.
struct InputCase {
    Type type;
    const char *address;     /* offset and parameter, after the identifier */
    epicsUInt32 maskBefore;  /* as the record support derives it from NOBT */
    Bytes data;
    epicsUInt32 mask, shft, rval, val;
};

// The parameter shifts the mask of a multi-bit type: mbbi with mask 0x07 and shift 4 gets 0x70,
// byte 0xD6 leaves RVAL 0x50, and the record shifts that down to VAL 5. For bi the mask is the
// single bit, whatever it held before. A mask may reach past the byte, as 0xFF shifted by 7 does,
// but just the byte's own bits can be set.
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
    Bytes sent;              /* the frame's data, its length */
    epicsUInt32 mask, shft;
};

// The value is shifted, masked and cut to one byte: mbbo 0xF with mask 0x07 sends 0x07, and
// mbboDirect 5 shifted by 1 sends 0x0A. The frame ends with the byte at the offset, so offset 3
// makes four bytes and offset 7 the full eight.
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

/* The fields the cases look at, of whichever record type. */
struct Fields {
    epicsUInt32 mask, shft, rval, val;
};

// Copies the fields into one common form so that the tests can compare any type with its table
// row.
template <class R>
Fields fieldsOf(R &rec)
{
    Fields f{rec.mask, 0, rec.rval, rec.val};
    // Must be decided at compile time, since the bi and bo records have no SHFT member; for them
    // the 0 set above stays.
    if constexpr (!std::is_same_v<R, biRecord> && !std::is_same_v<R, boRecord>) f.shft = rec.shft;
    return f;
}

// MASK has to be in place before the caller runs initRecord, because initialisation shifts it for
// the multi-bit types.
template <class R>
dbCommon *makeWithMask(const std::string &name, const std::string &link, epicsEnum16 scan, epicsUInt32 mask)
{
    R &rec = makeRecord<R>(name, link, scan);
    rec.mask = mask;
    return common(rec);
}

// R must be the record's real type, as the cast from the common part is unchecked. The value is
// narrowed to the type of that record's VAL, and the caller holds the scan lock.
template <class R>
void setVal(dbCommon *rec, epicsUInt32 val)
{
    reinterpret_cast<R *>(rec)->val = static_cast<decltype(R::val)>(val);
}

// Takes the four fields in one locked call, so they belong to the same processing.
template <class R>
Fields read(dbCommon *rec)
{
    return locked(*reinterpret_cast<R *>(rec), [](R &r) { return fieldsOf(r); });
}

// Hides the record type behind plain function pointers, which lets one loop run through a table of
// mixed types.
struct TypeOps {
    dbCommon *(*make)(const std::string &, const std::string &, epicsEnum16, epicsUInt32);
    Fields (*fields)(dbCommon *);
    // Null for the input types, whose VAL comes from the frame; call it for outputs alone.
    void (*set)(dbCommon *, epicsUInt32);
};

TypeOps opsOf(Type t)
{
    switch (t) {
    case Type::bi: return {makeWithMask<biRecord>, read<biRecord>, nullptr};
    case Type::mbbi: return {makeWithMask<mbbiRecord>, read<mbbiRecord>, nullptr};
    case Type::mbbiDirect: return {makeWithMask<mbbiDirectRecord>, read<mbbiDirectRecord>, nullptr};
    case Type::bo: return {makeWithMask<boRecord>, read<boRecord>, setVal<boRecord>};
    case Type::mbbo: return {makeWithMask<mbboRecord>, read<mbboRecord>, setVal<mbboRecord>};
    case Type::mbboDirect: return {makeWithMask<mbboDirectRecord>, read<mbboDirectRecord>, setVal<mbboDirectRecord>};
    }
    // Reached only by a value outside the enumeration, which gets three null pointers.
    return {};
}

} // namespace

// Sends every record a remote request and then its data frame, and expects a single processing
// with the bits of the table row.
TEST(ByteKinds, InputsTakeTheirBitsOfTheByteAtTheOffset)
{
    cantest::Crate crate;
    crate.start();
    sim::Node &peer = crate.node();
    std::vector<dbCommon *> records;
    unsigned id = 0x500;
    for (const InputCase &c : inputCases) {
        dbCommon *rec = opsOf(c.type).make(format("in%x", id), format("bus0:0x%x%s", id, c.address),
                                           menuScanI_O_Intr, c.maskBefore);
        ASSERT_EQ(initRecord(rec), 0) << typeName(c.type) << c.address;
        ASSERT_EQ(addToIoIntr(rec), 0);
        records.push_back(rec);
        ++id;
    }
    acceptInterrupts();
    for (size_t i = 0; i < records.size(); ++i) {
        // Sent ahead of the data so that, if it did start a processing, the completion count at
        // the end would be 2.
        peer.send(sim::remoteFrame(0x500 + static_cast<unsigned>(i), 8));   /* ignored */
        peer.send(frame(0x500 + static_cast<unsigned>(i), inputCases[i].data));
    }

    for (size_t i = 0; i < records.size(); ++i) {
        const InputCase &c = inputCases[i];
        SCOPED_TRACE(std::string(typeName(c.type)) + c.address);
        ASSERT_TRUE(waitCompletions(records[i], 1));
        EXPECT_EQ(completionsOf(records[i])[0].status, 0);
        const Fields f = opsOf(c.type).fields(records[i]);
        EXPECT_EQ(f.mask, c.mask);
        EXPECT_EQ(f.shft, c.shft);
        EXPECT_EQ(f.rval, c.rval);
        EXPECT_EQ(f.val, c.val);
    }
    // Let queued callbacks finish before counting, or a second processing could still be pending
    // and go unnoticed.
    drainAllCallbacks();
    for (dbCommon *rec : records) EXPECT_EQ(completionsOf(rec).size(), 1u) << rec->name;
}

// Processes each output once and checks both the fields and the frame. The comparison covers the
// data length too, so a missing leading zero byte or an extra trailing one fails.
TEST(ByteKinds, OutputsSendTheirBitsInTheByteAtTheOffset)
{
    cantest::Crate crate;
    crate.start();
    sim::Node &peer = crate.node();
    std::vector<dbCommon *> records;
    unsigned id = 0x600;
    for (const OutputCase &c : outputCases) {
        dbCommon *rec = opsOf(c.type).make(format("out%x", id), format("bus0/2000:0x%x%s", id, c.address),
                                           menuScanPassive, c.maskBefore);
        ASSERT_EQ(initRecord(rec), 2) << typeName(c.type) << c.address;
        records.push_back(rec);
        ++id;
    }
    acceptInterrupts();

    for (size_t i = 0; i < records.size(); ++i) {
        const OutputCase &c = outputCases[i];
        const unsigned frameId = 0x600 + static_cast<unsigned>(i);
        SCOPED_TRACE(std::string(typeName(c.type)) + c.address + " VAL " + std::to_string(c.val));
        // VAL is set under the scan lock, which is released before scanOnce processes the record.
        dbScanLock(records[i]);
        opsOf(c.type).set(records[i], c.val);
        dbScanUnlock(records[i]);
        scanOnce(records[i]);
        ASSERT_EQ(completionsOf(records[i]).size(), 1u);
        EXPECT_EQ(completionsOf(records[i])[0].status, 0);
        const Fields f = opsOf(c.type).fields(records[i]);
        EXPECT_EQ(f.mask, c.mask);
        EXPECT_EQ(f.shft, c.shft);
        flushTransmit(crate.bus(), peer);
        const auto sent = dataFramesOf(peer, frameId);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0], frame(frameId, c.sent)) << sim::formatFrame(sent[0]);
    }
}

// Separates the two conditions for answering a remote request: the record must be an output, and
// it must be on I/O Intr scan. Both records hold VAL 1, so an answer would carry 0x01.
TEST(ByteKinds, OutputsIgnoreDataFramesAndPassiveOnesRemoteRequests)
{
    cantest::Crate crate;
    crate.start();
    sim::Node &peer = crate.node();
    auto &passive = makeRecord<boRecord>("passive", "bus0:0x610 0");
    auto &ioIntr = makeRecord<boRecord>("ioIntr", "bus0:0x611 0", menuScanI_O_Intr);
    passive.val = 1;
    ioIntr.val = 1;
    ASSERT_EQ(initRecord(passive), 2);
    ASSERT_EQ(initRecord(ioIntr), 2);
    ASSERT_EQ(addToIoIntr(ioIntr), 0);
    // The Passive record should not react at all, so this counter is the sign that its request
    // arrived; without it the empty result could just mean the frame was late.
    cantest::Counter &toPassive = watchFrames(crate.bus(), 0x610);
    acceptInterrupts();

    peer.send(sim::remoteFrame(0x610, 1));
    peer.send(frame(0x611, {0x00}));
    peer.send(sim::remoteFrame(0x611, 1));
    ASSERT_TRUE(toPassive.waitFor(1));
    ASSERT_TRUE(waitCompletions(ioIntr, 1));
    drainAllCallbacks();
    EXPECT_TRUE(completionsOf(passive).empty());
    // Two frames came in on this identifier, data and then a request, but one completion is
    // expected, so the data frame caused none.
    EXPECT_EQ(completionsOf(ioIntr).size(), 1u);
    flushTransmit(crate.bus(), peer);
    EXPECT_TRUE(dataFramesOf(peer, 0x610).empty());
    ASSERT_EQ(dataFramesOf(peer, 0x611).size(), 1u);
    // The answer carries the record's own VAL 1, not the 0x00 of the data frame received before.
    EXPECT_EQ(dataFramesOf(peer, 0x611)[0], frame(0x611, {0x01}));
}
