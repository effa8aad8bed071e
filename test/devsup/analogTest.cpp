/* ai and ao: the encodings the parameter selects (integers of 1 to 4
 * bytes, signed or not, IEEE singles and doubles, no value), their place
 * in the frame, the linear-conversion set-up and special_linconv. */
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include <menuConvert.h>

#include "devsupTest.h"

using namespace devsuptest;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Row i gets a record and a frame on identifier 0x500 + i, so rows can be added or moved freely as
// long as the identifiers stay within 0x7FF.
struct AiCase {
    const char *parameter;   /* the text after the address's blank */
    unsigned offset;
    Bytes data;              /* the frame's data (its length) */
    // Also selects the expected read status: 2 when VAL is set directly, which makes the record
    // skip its own conversion, and 0 when RVAL is left for the record to convert.
    bool floating;           /* VAL set directly */
    // A double holds any 32-bit integer exactly, so one field serves both kinds of row and the
    // cast to epicsInt32 loses nothing.
    double value;            /* RVAL, or VAL when floating */
};

// In the integer rows a power of two counts as itself less one, and the mask is the shortest run
// of ones covering the result: 100 gives 0x7F, 256 gives 0xFF, 1000 gives 0x3FF. The high byte
// comes first. A negative parameter makes the mask's top bit the sign: with -4096, 0x0800 reads as
// -2048; with -2147483648 the sign is bit 30, so 0xBFFFFFFF reads as 0x3FFFFFFF. A missing byte
// counts as 0 before masking: a lone 0x12 makes 0x1200, of which the mask 0xFFF leaves 0x200.
const AiCase aiCases[] = {
    {"3", 0, {0xFF}, false, 3},
    {"100", 0, {0xFF}, false, 0x7F},
    {"255", 0, {0xFF, 0x12}, false, 0xFF},
    {"256", 0, {0xFF, 0x12}, false, 0xFF},
    {"-256", 0, {0x80}, false, -128},
    {"-256", 0, {0x7F}, false, 127},
    {"1000", 0, {0xFF, 0xFF}, false, 0x3FF},
    {"4095", 0, {0x1F, 0xFF}, false, 0xFFF},
    {"4096", 0, {0xF1, 0x23}, false, 0x123},       /* bits above the mask dropped */
    {"-4096", 0, {0x08, 0x00}, false, -2048},
    {"-4096", 0, {0x07, 0xFF}, false, 2047},
    {"65535", 0, {0xAB, 0xCD, 0xEF}, false, 0xABCD},
    {"65536", 0, {0xAB, 0xCD}, false, 0xABCD},
    {"-65536", 0, {0x80, 0x00}, false, -32768},
    {"16777216", 0, {0x12, 0x34, 0x56, 0x78}, false, 0x123456},
    {"-16777216", 0, {0x80, 0x00, 0x01}, false, -8388607},
    {"2147483647", 0, {0x7F, 0xFF, 0xFF, 0xFE}, false, 2147483646},
    {"2147483647", 0, {0xFF, 0xFF, 0xFF, 0xFF}, false, 2147483647},
    {"-2147483648", 0, {0x40, 0x00, 0x00, 0x00}, false, -1073741824},
    {"-2147483648", 0, {0xBF, 0xFF, 0xFF, 0xFF}, false, 0x3FFFFFFF},
    {"4095", 3, {0x00, 0x00, 0x00, 0x0A, 0xBC, 0x00}, false, 0xABC},
    /* bytes the frame does not carry read as 0 */
    {"4095", 7, {0, 0, 0, 0, 0, 0, 0, 0xAB}, false, 0xB00},
    {"4095", 0, {0x12}, false, 0x200},
    {"-4096", 6, {0, 0, 0, 0, 0, 0, 0x08}, false, -2048},
    /* no value */
    {"0", 0, {0xFF}, false, 0},
    {"1", 0, {0xFF}, false, 0},
    {"2", 0, {0xFF}, false, 0},
    {"-1", 0, {0xFF}, false, 0},
    {"-2", 0, {0xFF}, false, 0},
    {"Float", 0, {0x3F, 0xC0, 0x00, 0x00}, false, 0},
    {"floats", 0, {0x3F, 0xC0, 0x00, 0x00}, false, 0},
    {" float", 0, {0x3F, 0xC0, 0x00, 0x00}, false, 0},   /* the word after an extra blank */
    /* IEEE */
    {"float", 0, {0x3F, 0xC0, 0x00, 0x00}, true, 1.5},
    {"float", 2, {0x00, 0x00, 0xC0, 0x20, 0x00, 0x00}, true, -2.5},
    {"float", 0, {0x3D, 0xCC, 0xCC, 0xCD}, true, static_cast<double>(0.1f)},
    {"float", 0, {0x00, 0x00, 0x00, 0x01}, true, static_cast<double>(std::numeric_limits<float>::denorm_min())},
    {"float", 6, {0, 0, 0, 0, 0, 0, 0x3F, 0xC0}, true, 1.5},
    {"double", 0, {0x3F, 0xF0, 0, 0, 0, 0, 0, 0}, true, 1.0},
    {"double", 3, {0x40, 0x04, 0, 0, 0, 0, 0, 0}, true, 2.5},   /* offset not used */
    {"double", 0, {0xC0, 0x5E, 0xDD, 0x2F, 0x1A, 0x9F, 0xBE, 0x77}, true, -123.456},
};

// An empty data list has two meanings, told apart by the refused flag: false expects one frame
// without data, true expects no frame at all.
struct AoCase {
    const char *parameter;
    // Nonzero in some rows to show that outputs do not use it: a float with offset 4 still fills
    // bytes 0 to 3.
    unsigned offset;
    double value;            /* VAL (OVAL; RVAL too, without conversion) */
    bool refused;            /* alarm 2, nothing sent */
    Bytes sent;              /* data of the frame sent, its length */
};

// A quiet NaN whose lowest mantissa bit is also set, so that the rows show whether the payload
// survives: the double keeps its last byte 0x01, while the float goes out as the fixed pattern
// 0x7FC00000.
double nanWithPayload()
{
    const std::uint64_t bits = 0x7FF8000000000001ull;
    double value;
    // Copying the bytes gives the exact bit pattern without breaking the aliasing rules, as a
    // pointer cast would.
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

const double inf = std::numeric_limits<double>::infinity();

// Integers are cut to the mask, not limited to the range: 0x1234 with 4095 sends 0x0234, and -1
// with -4096 sends 0x0FFF with the four bits above the mask clear. The float rows stand on both
// sides of the type's limits: the largest single is sent but 3.5e38 is refused, and the smallest
// normal is sent but 1e-40 becomes zero. Infinity is refused as a float and sent as a double.
const AoCase aoCases[] = {
    {"255", 0, 0x1AB, false, {0xAB}},
    {"4095", 0, 0x1234, false, {0x02, 0x34}},
    {"-4096", 0, -1, false, {0x0F, 0xFF}},
    {"-4096", 0, -2048, false, {0x08, 0x00}},
    {"16777216", 0, 0x123456, false, {0x12, 0x34, 0x56}},
    {"2147483647", 0, 0x12345678, false, {0x12, 0x34, 0x56, 0x78}},
    {"-2147483648", 0, -1, false, {0x7F, 0xFF, 0xFF, 0xFF}},
    {"255", 5, 0x42, false, {0x42}},               /* integers start at byte 0 */
    {"0", 3, 5, false, {}},                         /* no value: no data */
    {"1", 0, 5, false, {}},
    {"2", 0, 5, false, {}},
    {"-1", 0, 5, false, {}},
    {"-2", 0, 5, false, {}},
    {"float", 0, 1.5, false, {0x3F, 0xC0, 0x00, 0x00}},
    {"float", 4, -2.0, false, {0xC0, 0x00, 0x00, 0x00}},
    {"float", 0, 0.1, false, {0x3D, 0xCC, 0xCC, 0xCD}},   /* rounded to single */
    {"float", 0, 3.4028234663852886e+38, false, {0x7F, 0x7F, 0xFF, 0xFF}},
    {"float", 0, 1.1754943508222875e-38, false, {0x00, 0x80, 0x00, 0x00}},
    {"float", 0, 1e-40, false, {0x00, 0x00, 0x00, 0x00}},   /* below the smallest normal */
    {"float", 0, -1e-40, false, {0x00, 0x00, 0x00, 0x00}},  /* ... sent as +0.0 */
    {"float", 0, -0.0, false, {0x00, 0x00, 0x00, 0x00}},
    {"float", 0, 3.5e38, true, {}},
    {"float", 0, -3.5e38, true, {}},
    {"float", 0, inf, true, {}},
    {"float", 0, -inf, true, {}},
    {"float", 0, nanWithPayload(), false, {0x7F, 0xC0, 0x00, 0x00}},   /* one quiet NaN */
    {"double", 2, 1.5, false, {0x3F, 0xF8, 0, 0, 0, 0, 0, 0}},
    {"double", 0, -0.0, false, {0x80, 0, 0, 0, 0, 0, 0, 0}},
    {"double", 0, inf, false, {0x7F, 0xF0, 0, 0, 0, 0, 0, 0}},
    {"double", 0, nanWithPayload(), false, {0x7F, 0xF8, 0, 0, 0, 0, 0, 0x01}},
};

/* The linear-conversion set-up of init_record, for ai and ao alike. */
struct LinearCase {
    const char *parameter;
    epicsEnum16 linr;
    double eguf, egul;
    double eslo;             /* expected; the record starts with 9 */
    epicsUInt32 roff;        /* expected; the record starts with 9 */
};

// ESLO is (EGUF - EGUL) / span, where the span is the parameter's magnitude, less one for a power
// of two: -4096 with -10 to 10 gives 20 / 4095. ROFF is half the signed range, 2048 here, which
// moves raw -2048..2047 to 0..4095; unsigned parameters get 0. A span of 0 would divide by zero,
// so those rows keep ESLO but still expect ROFF to be cleared.
const LinearCase linearCases[] = {
    {"255", menuConvertLINEAR, 10, 0, 10.0 / 255, 0},
    {"256", menuConvertLINEAR, 10, 0, 10.0 / 255, 0},
    {"100", menuConvertLINEAR, 10, 0, 10.0 / 100, 0},
    {"-4096", menuConvertLINEAR, 10, -10, 20.0 / 4095, 2048},
    {"-256", menuConvertLINEAR, 5, -5, 10.0 / 255, 0x80},
    {"-2147483648", menuConvertLINEAR, 10, 0, 10.0 / 2147483647, 0x40000000},
    {"2", menuConvertLINEAR, 10, 0, 10.0, 0},                  /* span 1 */
    {"1", menuConvertLINEAR, 10, 0, 9, 0},                     /* span 0: ESLO kept */
    {"-1", menuConvertLINEAR, 10, 0, 9, 0},
    {"-4096", menuConvertNO_CONVERSION, 10, -10, 9, 0},        /* not linear: ROFF 0 */
    {"-4096", menuConvertSLOPE, 10, -10, 9, 0},
    {"0", menuConvertLINEAR, 10, 0, 9, 9},                     /* no value: untouched */
    {"float", menuConvertLINEAR, 10, 0, 9, 9},
    {"double", menuConvertNO_CONVERSION, 10, 0, 9, 9},
};

// Runs the same table for either record type. A fresh record per row is needed because the
// parameter comes from the link that init_record parses.
template <class R>
void checkLinearSetUp()
{
    cantest::Crate crate;
    crate.start();
    unsigned id = 0x700;
    for (const LinearCase &c : linearCases) {
        SCOPED_TRACE(std::string(RecordType<R>::canTable) + " " + c.parameter + " LINR " + std::to_string(c.linr));
        R &rec = makeRecord<R>(format("lin%x", id), format("bus0:0x%x %s", id, c.parameter));
        ++id;
        rec.linr = c.linr;
        rec.eguf = c.eguf;
        rec.egul = c.egul;
        // 9 is a result no computed row expects, so a field left alone can be told from one
        // written with 0.
        rec.eslo = 9;
        rec.roff = 9;
        // Outputs return 2, which tells the ao record not to derive VAL from RVAL at start-up.
        ASSERT_EQ(initRecord(rec), RecordType<R>::isOutput ? 2 : 0);
        EXPECT_EQ(rec.linr, c.linr);
        EXPECT_DOUBLE_EQ(rec.eslo, c.eslo);
        EXPECT_EQ(rec.roff, c.roff);
    }
}

// Follows one signed record through both passes of special_linconv, then checks parameters that
// have no slope to compute. Expects the slope to come from the current EGUF and EGUL, not from
// values remembered at initialisation.
template <class R>
void checkSpecialLinconv()
{
    cantest::Crate crate;
    crate.start();
    R &rec = makeRecord<R>("signed", "bus0:0x710 -4096");
    rec.linr = menuConvertLINEAR;
    rec.eguf = 10;
    rec.egul = -10;
    ASSERT_EQ(initRecord(rec), RecordType<R>::isOutput ? 2 : 0);
    // The range grows from 20 to 40 and ROFF is spoiled after initialisation, so the next calls
    // show which pass writes the fields.
    rec.eguf = 30;
    rec.roff = 1;
    rec.linr = menuConvertNO_CONVERSION;   /* not examined */
    // The second argument is 0 before a field changes and 1 afterwards. The first pass must leave
    // both fields alone, since the new range is not in place yet.
    EXPECT_EQ(specialLinconv(common(rec), 0), 0);
    EXPECT_DOUBLE_EQ(rec.eslo, 20.0 / 4095);
    EXPECT_EQ(rec.roff, 1u);
    // Now the new range counts: (30 + 10) / 4095, and ROFF returns to 2048 although LINR asks for
    // no conversion.
    EXPECT_EQ(specialLinconv(common(rec), 1), 0);
    EXPECT_DOUBLE_EQ(rec.eslo, 40.0 / 4095);
    EXPECT_EQ(rec.roff, 2048u);

    for (const char *parameter : {"0", "float", "1"}) {
        SCOPED_TRACE(parameter);
        // The three records share an identifier, which does no harm as no frame is sent here;
        // their names must differ.
        R &other = makeRecord<R>(std::string("p") + parameter, format("bus0:0x711 %s", parameter));
        other.linr = menuConvertLINEAR;
        other.eguf = 10;
        ASSERT_EQ(initRecord(other), RecordType<R>::isOutput ? 2 : 0);
        other.eslo = 3;
        other.roff = 3;
        EXPECT_EQ(specialLinconv(common(other), 1), 0);
        EXPECT_EQ(other.eslo, 3);
        // Parameter 1 is an integer of span 0: ROFF is cleared, but the slope stays. The other two
        // are not integers with a value, so both fields stay.
        EXPECT_EQ(other.roff, std::string(parameter) == "1" ? 0u : 3u);
    }
}

} // namespace

// Sets up the whole table before sending anything, then sends one frame per record and checks the
// results in table order. With every record registered at once, a value delivered to the wrong
// identifier shows up as a mismatch.
TEST(Analog, AiTakesEachEncodingFromItsPlaceInTheFrame)
{
    cantest::Crate crate;
    crate.start();
    sim::Node &peer = crate.node();
    std::vector<aiRecord *> records;
    unsigned id = 0x500;
    for (const AiCase &c : aiCases) {
        aiRecord &ai = makeRecord<aiRecord>(format("ai%x", id), format("bus0:0x%x.%u %s", id, c.offset, c.parameter),
                                            menuScanI_O_Intr);
        // Starts as undefined so that the check for 0 further down proves that processing cleared
        // it, also on the floating path where the record does no conversion.
        ai.udf = 1;
        ASSERT_EQ(initRecord(ai), 0) << c.parameter;
        ASSERT_EQ(addToIoIntr(ai), 0);
        records.push_back(&ai);
        ++id;
    }
    acceptInterrupts();
    for (size_t i = 0; i < records.size(); ++i) peer.send(frame(0x500 + static_cast<unsigned>(i), aiCases[i].data));

    for (size_t i = 0; i < records.size(); ++i) {
        const AiCase &c = aiCases[i];
        aiRecord &ai = *records[i];
        SCOPED_TRACE(std::string(ai.inp.value.instio.string));
        ASSERT_TRUE(waitCompletions(ai, 1));
        EXPECT_EQ(completionsOf(ai)[0].status, c.floating ? 2 : 0);
        locked(ai, [&](aiRecord &r) {
            if (c.floating) {
                // Exact comparison is right here: a single widens to double without rounding, and
                // the expected values are made the same way.
                EXPECT_EQ(r.val, c.value);
                EXPECT_EQ(r.rval, 0) << "RVAL is not used";
            } else {
                EXPECT_EQ(r.rval, static_cast<epicsInt32>(c.value));
                EXPECT_EQ(r.val, c.value) << "converted by the record";
            }
            EXPECT_EQ(r.udf, 0);
            return 0;
        });
    }
}

// Checks that slope and offsets fit together. Raw -2048 plus ROFF 2048 is 0, which gives EOFF,
// -10; raw 2047 becomes 4095 steps of 20 / 4095, which gives 10. Raw 0 lands at about 0.0024, not
// 0, because 4095 steps have no middle one.
TEST(Analog, AiWithLinearConversionSpansTheEngineeringRange)
{
    cantest::Crate crate;
    crate.start();
    sim::Node &peer = crate.node();
    aiRecord &ai = makeRecord<aiRecord>("ai", "bus0:0x520.1 -4096", menuScanI_O_Intr);
    ai.linr = menuConvertLINEAR;
    ai.eguf = 10;
    ai.egul = -10;
    ai.eoff = -10;   /* as the record support sets it for LINEAR */
    ASSERT_EQ(initRecord(ai), 0);
    ASSERT_EQ(addToIoIntr(ai), 0);
    acceptInterrupts();

    const struct {
        Bytes data;
        double val;
    } readings[] = {{{0x00, 0x08, 0x00}, -10}, {{0x00, 0x07, 0xFF}, 10}, {{0x00, 0x00, 0x00}, 20.0 * 2048 / 4095 - 10}};
    size_t n = 0;
    for (const auto &r : readings) {
        peer.send(frame(0x520, r.data));
        // Waiting for the running total before the next frame keeps a later reading from replacing
        // this one before VAL is checked.
        ASSERT_TRUE(waitCompletions(ai, ++n));
        EXPECT_DOUBLE_EQ(locked(ai, [](aiRecord &rec) { return rec.val; }), r.val);
    }
}

// Each row writes VAL, processes the record once and compares the frame the peer received, or the
// alarm if the value cannot be encoded.
TEST(Analog, AoSendsEachEncodingFromByteZero)
{
    cantest::Crate crate;
    crate.start();
    sim::Node &peer = crate.node();
    std::vector<aoRecord *> records;
    unsigned id = 0x600;
    for (const AoCase &c : aoCases) {
        records.push_back(&makeRecord<aoRecord>(format("ao%x", id), format("bus0/2000:0x%x.%u %s", id, c.offset, c.parameter)));
        ASSERT_EQ(initRecord(*records.back()), 2) << c.parameter;
        ++id;
    }
    acceptInterrupts();

    for (size_t i = 0; i < records.size(); ++i) {
        const AoCase &c = aoCases[i];
        aoRecord &ao = *records[i];
        const unsigned frameId = 0x600 + static_cast<unsigned>(i);
        SCOPED_TRACE(std::string(ao.out.value.instio.string) + " VAL " + std::to_string(c.value));
        ao.val = c.value;
        scanOnce(ao);
        // Read without waiting: the write must have completed by the time the scan returns, with
        // exactly one completion.
        const auto done = completionsOf(ao);
        ASSERT_EQ(done.size(), 1u);
        // Must come before the peer's frames are read; otherwise a frame still on its way would
        // look like one that was not sent.
        flushTransmit(crate.bus(), peer);
        const auto sent = dataFramesOf(peer, frameId);
        if (c.refused) {
            EXPECT_EQ(done[0].status, -1);
            EXPECT_EQ(done[0].stat, WRITE_ALARM);
            EXPECT_EQ(done[0].sevr, INVALID_ALARM);
            EXPECT_TRUE(sent.empty());
        } else {
            EXPECT_EQ(done[0].status, 0);
            EXPECT_EQ(done[0].stat, NO_ALARM);
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0], frame(frameId, c.sent)) << sim::formatFrame(sent[0]);
        }
    }
}

// The ends of the range must reach the ends of the raw range. Unipolar 10 is 4095 steps, sent as
// 0x0FFF. Bipolar 10 is (10 + 10) / (20 / 4095) = 4095 less ROFF 2048, so 0x07FF; -10 gives -2048,
// sent as 0x0800 after masking.
TEST(Analog, AoIntegerIsTheRecordsConvertedRval)
{
    cantest::Crate crate;
    crate.start();
    sim::Node &peer = crate.node();
    aoRecord &unipolar = makeRecord<aoRecord>("unipolar", "bus0/2000:0x620 4095");
    unipolar.linr = menuConvertLINEAR;
    unipolar.eguf = 10;
    aoRecord &bipolar = makeRecord<aoRecord>("bipolar", "bus0/2000:0x621 -4096");
    bipolar.linr = menuConvertLINEAR;
    bipolar.eguf = 10;
    bipolar.egul = -10;
    bipolar.eoff = -10;
    ASSERT_EQ(initRecord(unipolar), 2);
    ASSERT_EQ(initRecord(bipolar), 2);
    acceptInterrupts();

    const struct {
        aoRecord *ao;
        double val;
        Bytes sent;
    } writes[] = {
        {&unipolar, 10, {0x0F, 0xFF}}, {&unipolar, 0, {0x00, 0x00}},
        {&bipolar, 10, {0x07, 0xFF}},  {&bipolar, -10, {0x08, 0x00}},
    };
    for (const auto &w : writes) {
        SCOPED_TRACE(std::string(w.ao->name) + " " + std::to_string(w.val));
        const unsigned id = w.ao == &unipolar ? 0x620 : 0x621;
        // Each record is written twice on the same identifier, so the test counts from here and
        // looks at the last frame.
        const size_t before = dataFramesOf(peer, id).size();
        w.ao->val = w.val;
        scanOnce(*w.ao);
        flushTransmit(crate.bus(), peer);
        const auto sent = dataFramesOf(peer, id);
        ASSERT_EQ(sent.size(), before + 1);
        EXPECT_EQ(sent.back(), frame(id, w.sent)) << sim::formatFrame(sent.back());
    }
}

// A standard CAN identifier has 11 bits, so 0x800 cannot be sent. Initialisation still succeeds
// and the error appears when the record is processed, as a timeout alarm, unlike the write alarm
// for a value that cannot be encoded.
TEST(Analog, AoWriteTheDriverRefusesGivesAlarm10)
{
    cantest::Crate crate;
    crate.start();
    aoRecord &ao = makeRecord<aoRecord>("ao", "bus0:0x800 255");   /* identifier above 0x7FF */
    ASSERT_EQ(initRecord(ao), 2);
    acceptInterrupts();
    scanOnce(ao);
    const auto done = completionsOf(ao);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].status, -1);
    EXPECT_EQ(done[0].stat, TIMEOUT_ALARM);
    EXPECT_EQ(done[0].sevr, INVALID_ALARM);
}

TEST(Analog, AiLinearConversionSetUp)
{
    checkLinearSetUp<aiRecord>();
}

TEST(Analog, AoLinearConversionSetUp)
{
    checkLinearSetUp<aoRecord>();
}

TEST(Analog, AiSpecialLinconv)
{
    checkSpecialLinconv<aiRecord>();
}

TEST(Analog, AoSpecialLinconv)
{
    checkSpecialLinconv<aoRecord>();
}
