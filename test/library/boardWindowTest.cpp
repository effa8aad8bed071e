/* boardWindowTest.cpp: the board's window accessors on the big-endian
 * target (run under qemu), over a plain memory window: the driver's
 * register accessors land on the bytes the module decodes. */
#include <gtest/gtest.h>

#include "pca82c200.h"

namespace {

class BoardWindow : public ::testing::Test {
protected:
    /* even bytes hold junk: the module ignores them, so must the driver */
    void SetUp() override
    {
        for (unsigned i = 0; i < sizeof window; ++i)
            window[i] = (i & 1) ? 0x00 : 0xEE;
    }
    alignas(2) epicsUInt8 window[pca::WINDOW_SIZE];
};

TEST_F(BoardWindow, RegisterNIsTheByteAt2nPlus1)
{
    t810RegWrite(window, pca::CONTROL, pca::CR_RUN);
    t810RegWrite(window, pca::VECTOR, 0x60);
    EXPECT_EQ(window[0x01], pca::CR_RUN);
    EXPECT_EQ(window[0x41], 0x60);
    EXPECT_EQ(window[0x00], 0xEE) << "the even byte before is untouched";

    window[0x05] = pca::SR_TBS | pca::SR_BS;
    EXPECT_EQ(t810RegRead(window, pca::STATUS), pca::SR_TBS | pca::SR_BS);
}

TEST_F(BoardWindow, DataWordsCarryTheRegisterInTheLowOrderByte)
{
    for (unsigned i = 0; i < pca::DATA_BYTES; ++i)
        t810DataWrite(window, pca::txDataWord(i), static_cast<epicsUInt8>(0xA0 + i));
    for (unsigned i = 0; i < pca::DATA_BYTES; ++i) {
        /* transmit data i is controller register 12 + i */
        EXPECT_EQ(window[pca::regOffset(12 + i)], 0xA0 + i) << "byte " << i;
        EXPECT_EQ(window[pca::regOffset(12 + i) - 1], 0x00) << "byte " << i;
    }

    for (unsigned i = 0; i < pca::DATA_BYTES; ++i)
        window[pca::regOffset(22 + i)] = static_cast<epicsUInt8>(0x50 + i);
    for (unsigned i = 0; i < pca::DATA_BYTES; ++i)
        EXPECT_EQ(t810DataRead(window, pca::rxDataWord(i)), 0x50 + i) << "byte " << i;
}

} // namespace
