/* ai and ao: the encodings the parameter selects (integers of 1 to 4
 * bytes, signed or not, IEEE singles and doubles, no value), their place
 * in the frame, converted by the framework's record support, the
 * linear-conversion set-up and special_linconv. */
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include <menuConvert.h>

#include "devsupTest.h"
#include "support/testIoc.h"

using namespace devsuptest;

namespace {

using Bytes = std::vector<std::uint8_t>;

// One row of the ai table. The row's index also picks the record's identifier, 0x500 plus the
// index, so rows can be added or moved without numbering them by hand.
struct AiCase {
    const char *parameter;   /* the text after the address's blank */
    unsigned offset;
    Bytes data;              /* the frame's data (its length) */
    bool floating;           /* VAL set directly */
    double value;            /* RVAL, or VAL when floating */
};

// Integers are big-endian and masked to the bits the parameter's size needs: 100 keeps 7 bits, so
// 0xFF reads as 0x7F, and 255 and 256 both keep 8. A minus sign makes the top kept bit the sign:
// for -4096, 0x0800 has bit 11 set and gives 0x800 - 0x1000 = -2048. With offset 7 only 0xAB is in
// the frame, so the raw word is 0xAB00 and the 12-bit mask leaves 0xB00.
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

// One row of the ao table. An empty list for the data means a frame of length 0 when the row is
// not refused, and no frame at all when it is.
struct AoCase {
    const char *parameter;
    unsigned offset;
    double value;            /* VAL (OVAL; RVAL too, without conversion) */
    bool refused;            /* alarm 2, nothing sent */
    Bytes sent;              /* data of the frame sent, its length */
    /* the record's own alarm: a NaN VAL is undefined to the record
     * support, which still writes it */
    epicsEnum16 recordStat = NO_ALARM;
};

double nanWithPayload()
{
    // A quiet NaN with its lowest payload bit set. The double row must send that last 0x01
    // unchanged, while the float row must send the plain 0x7FC00000.
    const std::uint64_t bits = 0x7FF8000000000001ull;
    double value;
    // Copying the bytes keeps the exact bit pattern and avoids reading an integer object through a
    // pointer to double.
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

const double inf = std::numeric_limits<double>::infinity();

// Integers lose the bits above the mask without an alarm: 0x1234 under 4095 is sent as 0x0234, and
// -1 under -4096 as 0x0FFF, with the unused top bits 0. Singles refuse what exceeds their range,
// infinities included, but flush tiny values and -0.0 to +0.0. Doubles pass -0.0 and infinity
// through unchanged.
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
    {"float", 0, nanWithPayload(), false, {0x7F, 0xC0, 0x00, 0x00}, UDF_ALARM},   /* one quiet NaN */
    {"double", 2, 1.5, false, {0x3F, 0xF8, 0, 0, 0, 0, 0, 0}},
    {"double", 0, -0.0, false, {0x80, 0, 0, 0, 0, 0, 0, 0}},
    {"double", 0, inf, false, {0x7F, 0xF0, 0, 0, 0, 0, 0, 0}},
    {"double", 0, nanWithPayload(), false, {0x7F, 0xF8, 0, 0, 0, 0, 0, 0x01}, UDF_ALARM},
};

/* The linear-conversion set-up of init_record, for ai and ao alike. */
struct LinearCase {
    const char *parameter;
    const char *linr;
    double eguf, egul;
    // The starting 9 is a value no set-up in the table produces, so a field left alone can be told
    // from one that was set to 0.
    double eslo;             /* expected; the record starts with 9 */
    epicsUInt32 roff;        /* expected; the record starts with 9 */
};

// ESLO is (EGUF - EGUL) / span. A power of two counts one less, so 256 has span 255 and 2 has span
// 1, while 100 stays 100. For signed parameters ROFF is half the range: with -4096, raw -2048 to
// 2047 plus 2048 becomes 0 to 4095, which the slope 20/4095 spreads over -10 to 10. Span 0 would
// divide by zero, so there ESLO keeps its old value.
const LinearCase linearCases[] = {
    {"255", "LINEAR", 10, 0, 10.0 / 255, 0},
    {"256", "LINEAR", 10, 0, 10.0 / 255, 0},
    {"100", "LINEAR", 10, 0, 10.0 / 100, 0},
    {"-4096", "LINEAR", 10, -10, 20.0 / 4095, 2048},
    {"-256", "LINEAR", 5, -5, 10.0 / 255, 0x80},
    {"-2147483648", "LINEAR", 10, 0, 10.0 / 2147483647, 0x40000000},
    {"2", "LINEAR", 10, 0, 10.0, 0},                  /* span 1 */
    {"1", "LINEAR", 10, 0, 9, 0},                     /* span 0: ESLO kept */
    {"-1", "LINEAR", 10, 0, 9, 0},
    {"-4096", "NO CONVERSION", 10, -10, 9, 0},        /* not linear: ROFF 0 */
    {"-4096", "SLOPE", 10, -10, 9, 0},
    {"0", "LINEAR", 10, 0, 9, 9},                     /* no value: untouched */
    {"float", "LINEAR", 10, 0, 9, 9},
    {"double", "NO CONVERSION", 10, 0, 9, 9},
};

std::string number(double v)
{
    // Seventeen significant digits bring a double back exactly from its text, so the record holds
    // the same limits the expected slope was computed from.
    return format("%.17g", v);
}

// Shared by ai and ao through the record type. All the records are made before startIoc, because
// the set-up under test runs when iocInit initialises them, and each is then compared with its row
// by index.
template <class R>
void checkLinearSetUp()
{
    cantest::Crate crate;
    std::vector<R *> records;
    unsigned id = 0x700;
    for (const LinearCase &c : linearCases) {
        records.push_back(&makeRecord<R>(format("lin%x", id), format("bus0:0x%x %s", id, c.parameter),
                                         {{"LINR", c.linr}, {"EGUF", number(c.eguf)}, {"EGUL", number(c.egul)},
                                          {"ESLO", "9"}, {"ROFF", "9"}}));
        ++id;
    }
    ASSERT_TRUE(startIoc());
    for (size_t i = 0; i < records.size(); ++i) {
        const LinearCase &c = linearCases[i];
        R &rec = *records[i];
        SCOPED_TRACE(std::string(RecordType<R>::canTable) + " " + c.parameter + " LINR " + c.linr);
        // An output answers 2, which tells the ao record support not to convert RVAL back into VAL
        // at initialisation. An input answers 0.
        ASSERT_EQ(initStatusOf(rec), RecordType<R>::isOutput ? 2 : 0);
        // Confirms that the menu text was accepted. Otherwise a misspelt LINR could leave the
        // default, and the rows that expect no slope would pass for the wrong reason.
        EXPECT_EQ(cantest::iocGet(std::string(rec.name) + ".LINR"), c.linr);
        EXPECT_DOUBLE_EQ(rec.eslo, c.eslo);
        EXPECT_EQ(rec.roff, c.roff);
    }
}

// Calls the device support's own entry and so bypasses the record support. A zero second argument
// means the field is about to change, a nonzero one that it has changed. The caller holds the
// record's lock.
long specialLinconv(dbCommon *rec, int after)
{
    return entryAs<long (*)(void *, int)>(tableOf(rec)->special_linconv)(rec, after);
}

// Checks the entry twice, called directly on one record and reached by a put on another, then
// checks the parameters for which there is no slope to compute.
template <class R>
void checkSpecialLinconv()
{
    cantest::Crate crate;
    const Fields bipolar = {{"LINR", "LINEAR"}, {"EGUF", "10"}, {"EGUL", "-10"}};
    R &rec = makeRecord<R>("signed", "bus0:0x710 -4096", bipolar);
    R &put = makeRecord<R>("put", "bus0:0x712 -4096", bipolar);
    std::vector<R *> others;
    const char *const parameters[] = {"0", "float", "1"};
    for (const char *parameter : parameters)
        others.push_back(&makeRecord<R>(std::string("p") + parameter, format("bus0:0x711 %s", parameter),
                                        {{"LINR", "LINEAR"}, {"EGUF", "10"}}));
    ASSERT_TRUE(startIoc());

    /* the entry itself: nothing before the change, the new set-up after
     * it, whatever LINR holds */
    dbScanLock(common(rec));
    // Assigned directly, so that no record support runs and the two calls below are the only ones
    // that can recompute. The new slope is (30 - -10) / 4095 = 40/4095.
    rec.eguf = 30;
    // A marker: it must survive the call before the change and be replaced by 2048 in the call
    // after it.
    rec.roff = 1;
    rec.linr = menuConvertNO_CONVERSION;   /* not examined */
    EXPECT_EQ(specialLinconv(common(rec), 0), 0);
    // Still the slope from initialisation, (10 - -10) / 4095, although EGUF already holds 30.
    EXPECT_DOUBLE_EQ(rec.eslo, 20.0 / 4095);
    EXPECT_EQ(rec.roff, 1u);
    EXPECT_EQ(specialLinconv(common(rec), 1), 0);
    EXPECT_DOUBLE_EQ(rec.eslo, 40.0 / 4095);
    EXPECT_EQ(rec.roff, 2048u);
    dbScanUnlock(common(rec));

    /* through the record support: a put of EGUF */
    setField(put, "ROFF", 1.0);
    // ROFF was set to 1 just before, so finding 2048 afterwards shows that this put recomputed the
    // offset as well as the slope.
    setField(put, "EGUF", 30.0);
    EXPECT_DOUBLE_EQ(put.eslo, 40.0 / 4095);
    EXPECT_EQ(put.roff, 2048u);

    for (size_t i = 0; i < others.size(); ++i) {
        R &other = *others[i];
        SCOPED_TRACE(parameters[i]);
        ASSERT_EQ(initStatusOf(other), RecordType<R>::isOutput ? 2 : 0);
        // Overwrites whatever initialisation left, so the checks below see only the effect of the
        // EGUF put.
        setField(other, "ESLO", 3.0);
        setField(other, "ROFF", 3.0);
        setField(other, "EGUF", 20.0);
        EXPECT_EQ(other.eslo, 3);
        // Parameter 1 is an integer encoding with span 0: its ROFF is set to 0 although ESLO is
        // kept. Parameters 0 and float have no integer set-up, so both fields stay at 3.
        EXPECT_EQ(other.roff, std::string(parameters[i]) == "1" ? 0u : 3u);
    }
}

} // namespace

/* A word that is not float or double would read as the parameter 0, a
 * record that never shows a value: refused at init. */
TEST(Analog, AWordOtherThanFloatOrDoubleIsRefused)
{
    cantest::Crate crate;
    // Wrong case, a trailing letter, a second blank before the word and a trailing digit: the
    // match must be exact. The address format already supplies one blank.
    const char *const words[] = {"Float", "floats", " float", "double2"};
    std::vector<aiRecord *> records;
    unsigned id = 0x540;
    for (const char *word : words)
        records.push_back(&makeRecord<aiRecord>(format("word%x", id), format("bus0:0x%x %s", id, word), ioIntr)), ++id;
    ASSERT_TRUE(startIoc());
    for (size_t i = 0; i < records.size(); ++i)
        EXPECT_EQ(initStatusOf(*records[i]), canErrAddress) << words[i];
}

TEST(Analog, AiTakesEachEncodingFromItsPlaceInTheFrame)
{
    cantest::Crate crate;
    sim::Node &peer = crate.node();
    std::vector<aiRecord *> records;
    unsigned id = 0x500;
    for (const AiCase &c : aiCases) {
        records.push_back(&makeRecord<aiRecord>(format("ai%x", id), format("bus0:0x%x.%u %s", id, c.offset, c.parameter),
                                                ioIntr));
        ++id;
    }
    ASSERT_TRUE(startIoc());
    // Frames are sent only once the records are initialised. Each has its own identifier, so the
    // UDF check on a record cannot be disturbed by frames already sent for earlier rows.
    for (size_t i = 0; i < records.size(); ++i) {
        ASSERT_EQ(initStatusOf(*records[i]), 0) << aiCases[i].parameter;
        EXPECT_EQ(records[i]->udf, 1) << "nothing read yet";
        peer.send(frame(0x500 + static_cast<unsigned>(i), aiCases[i].data));
    }

    for (size_t i = 0; i < records.size(); ++i) {
        const AiCase &c = aiCases[i];
        aiRecord &ai = *records[i];
        SCOPED_TRACE(std::string(ai.inp.value.instio.string));
        ASSERT_TRUE(waitCompletions(ai, 1));
        // Status 2 tells the ai record support that VAL is already set and must not be converted.
        // Status 0 makes it compute VAL from RVAL.
        EXPECT_EQ(completionsOf(ai)[0].status, c.floating ? 2 : 0);
        EXPECT_EQ(completionsOf(ai)[0].stat, NO_ALARM);
        // The fields are read under the record's lock, so that VAL, RVAL and UDF belong to the
        // same processing. The returned 0 is not used.
        locked(ai, [&](aiRecord &r) {
            if (c.floating) {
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

TEST(Analog, AiWithLinearConversionSpansTheEngineeringRange)
{
    cantest::Crate crate;
    sim::Node &peer = crate.node();
    /* EOFF comes from EGUL: the record support sets it for LINEAR */
    aiRecord &ai = makeRecord<aiRecord>("ai", "bus0:0x520.1 -4096",
                                        {{"SCAN", "I/O Intr"}, {"LINR", "LINEAR"}, {"EGUF", "10"}, {"EGUL", "-10"}});
    ASSERT_TRUE(startIoc());
    ASSERT_EQ(initStatusOf(ai), 0);
    EXPECT_EQ(ai.eoff, -10);

    // Offset 1 skips the first byte. 0x0800 is -2048, plus ROFF 2048 gives 0 and so -10; 0x07FF
    // gives 4095 and so 10. Raw 0 lands at 2048 of 4095, slightly above the middle, hence about
    // 0.0024 instead of 0.
    const struct {
        Bytes data;
        double val;
    } readings[] = {{{0x00, 0x08, 0x00}, -10}, {{0x00, 0x07, 0xFF}, 10}, {{0x00, 0x00, 0x00}, 20.0 * 2048 / 4095 - 10}};
    size_t n = 0;
    for (const auto &r : readings) {
        peer.send(frame(0x520, r.data));
        // Waiting for one more completion before the next frame is sent keeps each reading paired
        // with its own frame.
        ASSERT_TRUE(waitCompletions(ai, ++n));
        EXPECT_DOUBLE_EQ(locked(ai, [](aiRecord &rec) { return rec.val; }), r.val);
    }
}

TEST(Analog, AoSendsEachEncodingFromByteZero)
{
    cantest::Crate crate;
    sim::Node &peer = crate.node();
    std::vector<aoRecord *> records;
    unsigned id = 0x600;
    for (const AoCase &c : aoCases) {
        records.push_back(&makeRecord<aoRecord>(format("ao%x", id), format("bus0/2000:0x%x.%u %s", id, c.offset, c.parameter)));
        ++id;
    }
    ASSERT_TRUE(startIoc());

    for (size_t i = 0; i < records.size(); ++i) {
        const AoCase &c = aoCases[i];
        aoRecord &ao = *records[i];
        const unsigned frameId = 0x600 + static_cast<unsigned>(i);
        SCOPED_TRACE(std::string(ao.out.value.instio.string) + " VAL " + std::to_string(c.value));
        ASSERT_EQ(initStatusOf(ao), 2);
        // This put does not process the record: the single completion asserted below comes from
        // processNow.
        setField(ao, "VAL", c.value);
        processNow(ao);
        const auto done = completionsOf(ao);
        ASSERT_EQ(done.size(), 1u);
        // Lets pending frames reach the peer first. Without it, finding no frame for a refused row
        // would prove nothing.
        flushTransmit(crate.bus(), peer);
        const auto sent = dataFramesOf(peer, frameId);
        if (c.refused) {
            EXPECT_EQ(done[0].status, -1);
            EXPECT_EQ(done[0].stat, WRITE_ALARM);
            EXPECT_EQ(done[0].sevr, INVALID_ALARM);
            EXPECT_TRUE(sent.empty());
        } else {
            EXPECT_EQ(done[0].status, 0);
            EXPECT_EQ(done[0].stat, c.recordStat);
            // For the NaN rows the UDF alarm comes from the record support. The device support
            // must not have raised one of its own.
            EXPECT_FALSE(ioCallsOf(ao).at(0).raisedAlarm);
            ASSERT_EQ(sent.size(), 1u);
            // The whole frame is compared, its length included, so a no-value row must give a
            // frame with no data bytes.
            EXPECT_EQ(sent[0], frame(frameId, c.sent)) << sim::formatFrame(sent[0]);
        }
    }
}

TEST(Analog, AoIntegerIsTheRecordsConvertedRval)
{
    cantest::Crate crate;
    sim::Node &peer = crate.node();
    aoRecord &unipolar = makeRecord<aoRecord>("unipolar", "bus0/2000:0x620 4095", {{"LINR", "LINEAR"}, {"EGUF", "10"}});
    aoRecord &bipolar = makeRecord<aoRecord>("bipolar", "bus0/2000:0x621 -4096",
                                             {{"LINR", "LINEAR"}, {"EGUF", "10"}, {"EGUL", "-10"}});
    ASSERT_TRUE(startIoc());
    ASSERT_EQ(initStatusOf(unipolar), 2);
    ASSERT_EQ(initStatusOf(bipolar), 2);

    // The record turns VAL into RVAL by (VAL - EOFF) / ESLO - ROFF. For bipolar, 10 gives 20 /
    // (20/4095) - 2048 = 2047, sent as 0x07FF, and -10 gives -2048, sent as 0x0800.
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
        // The peer's list of received frames keeps growing, so each write is judged by the one
        // frame it adds.
        const size_t before = dataFramesOf(peer, id).size();
        /* a put of VAL processes the record, as a client's does */
        ASSERT_EQ(cantest::iocPut(std::string(w.ao->name) + ".VAL", number(w.val)), 0);
        flushTransmit(crate.bus(), peer);
        const auto sent = dataFramesOf(peer, id);
        ASSERT_EQ(sent.size(), before + 1);
        EXPECT_EQ(sent.back(), frame(id, w.sent)) << sim::formatFrame(sent.back());
    }
}

/* The driver refuses a write whose transmit buffer stays taken past the
 * record's time-out: the controller holds the frame before it. */
TEST(Analog, AoWriteTheDriverRefusesGivesAlarm10)
{
    cantest::Crate crate;
    sim::Node &peer = crate.node();
    // The short time-out lets the second write give up soon, and the initial VAL keeps the record
    // support from raising an undefined-value alarm that would hide the one tested.
    aoRecord &ao = makeRecord<aoRecord>("ao", "bus0/20:0x630 255", {{"VAL", "1"}});
    ASSERT_TRUE(startIoc());
    ASSERT_EQ(initStatusOf(ao), 2);

    crate.module().stallTransmitter();
    processNow(ao);   /* taken by the controller, which holds it */
    // The stalled transmitter has not released the first frame, so this write waits for the buffer
    // until its time-out and fails.
    processNow(ao);
    const auto done = completionsOf(ao);
    ASSERT_EQ(done.size(), 2u);
    EXPECT_EQ(done[0].status, 0);
    EXPECT_EQ(done[0].stat, NO_ALARM);
    EXPECT_EQ(done[1].status, -1);
    EXPECT_EQ(done[1].stat, TIMEOUT_ALARM);
    EXPECT_EQ(done[1].sevr, INVALID_ALARM);

    crate.module().resumeTransmitter();
    flushTransmit(crate.bus(), peer);
    // Counted only after the transmitter has resumed: a refused write must not stay queued and go
    // out later, when the record has already reported failure.
    EXPECT_EQ(dataFramesOf(peer, 0x630).size(), 1u) << "the refused frame went out";
}

TEST(Analog, AiLinearConversionSetUp)
{
    // A failed ASSERT inside the helper returns from the helper only, so code that relies on its
    // success must not follow this call.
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
    // Although ao converts from VAL to RVAL, the reverse of ai, the slope and offset expected are
    // the same, because both records share one definition of ESLO and ROFF.
    checkSpecialLinconv<aoRecord>();
}
