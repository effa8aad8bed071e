/* The integer readers behind address strings: bases, signs, saturation,
 * modulo negation and where reading stops, independent of long's width. */
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <random>
#include <string>

#include "addressModel.h"
#include "canNumber.h"

namespace {

struct NumberRow {
    const char *text;
    epicsInt32 asSigned;
    epicsUInt32 asUnsigned;
    std::size_t stop;     /* index where reading stops, for both readers */
};

const NumberRow numberRows[] = {
    /* nothing to read: 0, and the position stays before skipped space */
    {"", 0, 0, 0},
    {"   ", 0, 0, 0},
    {"  +", 0, 0, 0},
    {"-", 0, 0, 0},
    {"- 5", 0, 0, 0},
    {"x1", 0, 0, 0},
    /* bases */
    {"0", 0, 0, 1},
    {"0x", 0, 0, 1},
    {"0xg", 0, 0, 1},
    {" -0X", 0, 0, 3},
    {"0X1f", 31, 31, 4},
    {"0x1G", 1, 1, 3},
    {"017", 15, 15, 3},
    {"018", 1, 1, 2},
    {"09", 0, 0, 1},
    {"123abc", 123, 123, 3},
    {"1e5", 1, 1, 1},
    {"+0x10", 16, 16, 5},
    {"\t\n\v\f\r 42", 42, 42, 8},
    {"00000000000000000000001", 1, 1, 23},
    /* 32-bit limits: signed saturates, unsigned saturates and negates
     * modulo 2^32 */
    {"2147483647", INT_MAX, 2147483647u, 10},
    {"0x7fffffff", INT_MAX, 0x7FFFFFFFu, 10},
    {"2147483648", INT_MAX, 2147483648u, 10},
    {"-2147483648", INT_MIN, 2147483648u, 11},
    {"-2147483649", INT_MIN, 2147483647u, 11},
    {"4294967295", INT_MAX, 4294967295u, 10},
    {"4294967296", INT_MAX, 4294967295u, 10},
    {"-1", -1, 4294967295u, 2},
    {"-4294967295", INT_MIN, 1u, 11},
    {"-4294967296", INT_MIN, 4294967295u, 11},
    {"0x000000000000000000000FFFFFFFF", INT_MAX, 4294967295u, 31},
    {"99999999999999999999999999", INT_MAX, 4294967295u, 26},
    {"-0xFFFFFFFFFFFFFFFFFFFFFFFF", INT_MIN, 4294967295u, 27},
    {"077777777777777777777777777", INT_MAX, 4294967295u, 27},
};

} // namespace

TEST(AddressNumbers, ReadersFollowTheBaseZeroRulesAt32Bits)
{
    for (const NumberRow &row : numberRows) {
        SCOPED_TRACE(addressModel::printable(row.text));
        const char *end = nullptr;
        EXPECT_EQ(canNumber::readSigned(row.text, &end), row.asSigned);
        EXPECT_EQ(end, row.text + row.stop);
        end = nullptr;
        EXPECT_EQ(canNumber::readUnsigned(row.text, &end), row.asUnsigned);
        EXPECT_EQ(end, row.text + row.stop);
        /* The reference model of the randomized runs reads them alike. */
        const addressModel::Number s = addressModel::referenceSigned(row.text, 0);
        const addressModel::Number u = addressModel::referenceUnsigned(row.text, 0);
        EXPECT_EQ(s.value, row.asSigned);
        EXPECT_EQ(u.value, (long long)row.asUnsigned);
        EXPECT_EQ(s.end, row.stop);
        EXPECT_EQ(u.end, row.stop);
    }
}

/* Random numerals around the interesting boundaries. Where long has 32
 * bits (the IOC's target) the C library's own strtol and strtoul are the
 * reference; elsewhere the strtoll-based model is. */
TEST(AddressNumbers, RandomNumeralsMatchTheReference)
{
    std::mt19937 random(20261222u);
    const char *const prefixes[] = {"", " ", "\t ", "+", "-", " -", "0", "0x",
                                    "0X", "-0x", "+0", "00"};
    const char digits[] = "0123456789abcdefABCDEFxX-+ g";
    for (int i = 0; i < 4000; ++i) {
        std::string text = prefixes[random() % (sizeof prefixes / sizeof *prefixes)];
        const std::size_t length = random() % 14;
        for (std::size_t k = 0; k < length; ++k)
            text += digits[random() % (sizeof digits - 1)];
        SCOPED_TRACE(addressModel::printable(text.c_str()));

        const char *signedEnd = nullptr;
        const char *unsignedEnd = nullptr;
        const epicsInt32 s = canNumber::readSigned(text.c_str(), &signedEnd);
        const epicsUInt32 u = canNumber::readUnsigned(text.c_str(), &unsignedEnd);
        ASSERT_EQ(signedEnd, unsignedEnd);

        if (sizeof(long) == 4) {
            char *end = nullptr;
            errno = 0;
            const long l = std::strtol(text.c_str(), &end, 0);
            ASSERT_EQ(s, l);
            ASSERT_EQ(signedEnd, end);
            const unsigned long ul = std::strtoul(text.c_str(), &end, 0);
            ASSERT_EQ(u, ul);
            ASSERT_EQ(unsignedEnd, end);
        }
        const addressModel::Number rs = addressModel::referenceSigned(text, 0);
        const addressModel::Number ru = addressModel::referenceUnsigned(text, 0);
        ASSERT_EQ(s, rs.value);
        ASSERT_EQ((long long)u, ru.value);
        ASSERT_EQ(std::size_t(signedEnd - text.c_str()), rs.end);
    }
}
