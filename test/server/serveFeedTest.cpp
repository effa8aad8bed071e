// The server's feed (canServeFeed.h), white-box: which client's ring each
// frame and event reaches from the driver's feed calls, a client's own
// sends kept from it, a full ring's drops counted, a withdrawn client fed
// nothing.
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "canServeFeed.h"
#include "support/frames.h"

namespace {

using namespace t810::serve;
using cantest::makeFrame;

// Two clients, each on a bus of its own choosing; the feed live while the
// fixture is.
struct FeedFixture : ::testing::Test {
    // Declared before feed, because members are built in declaration order and feed takes this
    // array's address; the trailing () starts both clients zeroed, so a test sets just the fields
    // it needs.
    std::unique_ptr<ClientFeed[]> clients{new ClientFeed[2]()};
    Feed feed{2, clients.get()};
    // stand-ins: the feed only compares the pointers
    t810Device *busA = reinterpret_cast<t810Device *>(&busMemory[0]);
    t810Device *busB = reinterpret_cast<t810Device *>(&busMemory[1]);
    int busMemory[2] = {};

    // The t810::serve* calls find the clients through feedLive, so a test that skipped this would
    // see empty rings. TearDown clears it before feed and clients are destroyed.
    void SetUp() override { feedLive = &feed; }
    void TearDown() override { feedLive = nullptr; }

    // Empties the ring as it reads, so a second call returns only what was fed since the first.
    std::vector<canFrame> taken(ClientFeed &c)
    {
        std::vector<canFrame> frames;
        t810::DumpEntry entry;
        while (c.ring.pop(entry)) frames.push_back(entry.frame);
        return frames;
    }
    // One bit per identifier in 32-bit words: 0x7FF sets bit 31 of word 63, 0x020 bit 0 of word 1.
    static void want(ClientFeed &c, unsigned id) { c.wanted[id / 32] |= 1u << (id % 32); }
};

TEST_F(FeedFixture, RawClientGetsItsBusFramesSentAndReceivedAndEventsInOrder)
{
    clients[0].bus = busA;
    clients[0].takesAll = 1;
    clients[1].bus = busB;
    clients[1].takesAll = 1;
    t810::serveFrameReceived(busA, makeFrame(0x100, canDataFrame, 1, {1}));
    t810::serveFrameSent(busA, makeFrame(0x200, canRemoteRequest, 2));
    // A bus event travels through the same ring as a frame, marked by busEventMark in rtr with the
    // event in data[0], so its place among the frames is kept.
    t810::serveBusEvent(busA, canBusOff);
    t810::serveFrameReceived(busB, makeFrame(0x300, canDataFrame, 0));

    const std::vector<canFrame> a = taken(clients[0]);
    ASSERT_EQ(a.size(), 3u);
    EXPECT_EQ(a[0].identifier, 0x100);
    EXPECT_EQ(a[0].data[0], 1);
    EXPECT_EQ(a[1].identifier, 0x200);
    EXPECT_EQ(a[1].rtr, canRemoteRequest);
    EXPECT_EQ(a[2].rtr, busEventMark);
    EXPECT_EQ(a[2].data[0], canBusOff);
    const std::vector<canFrame> b = taken(clients[1]);
    ASSERT_EQ(b.size(), 1u) << "a client gets its own bus's frames only";
    EXPECT_EQ(b[0].identifier, 0x300);
}

TEST_F(FeedFixture, SubscribedClientGetsItsIdentifiersOnlyAndNoEvents)
{
    clients[0].bus = busA;
    want(clients[0], 0x7FF);
    want(clients[0], 0x020);
    // 0x7FE and 0x021 are the neighbours of the wanted bits, and 0x000 has the same bit position
    // as 0x020 one word lower, so a slip in either the word or the bit index shows.
    for (unsigned id : {0x7FFu, 0x7FEu, 0x020u, 0x021u, 0x000u})
        t810::serveFrameReceived(busA, makeFrame(id, canDataFrame, 0));
    t810::serveBusEvent(busA, canBusError);
    const std::vector<canFrame> a = taken(clients[0]);
    ASSERT_EQ(a.size(), 2u);
    EXPECT_EQ(a[0].identifier, 0x7FF);
    EXPECT_EQ(a[1].identifier, 0x020);
}

TEST_F(FeedFixture, AClientsOwnSendsAreKeptFromItAlone)
{
    for (ClientFeed *c : {&clients[0], &clients[1]}) {
        c->bus = busA;
        c->takesAll = 1;
    }
    // Names the client whose send is being fed: 0x123 reaches clients[1] alone. The fixture does
    // not reset it, so the test sets it back to null, after which 0x124 reaches both.
    ownSender = &clients[0];
    t810::serveFrameSent(busA, makeFrame(0x123, canDataFrame, 0));
    ownSender = nullptr;
    t810::serveFrameSent(busA, makeFrame(0x124, canDataFrame, 0));
    const std::vector<canFrame> own = taken(clients[0]);
    ASSERT_EQ(own.size(), 1u);
    EXPECT_EQ(own[0].identifier, 0x124);
    EXPECT_EQ(taken(clients[1]).size(), 2u);
}

TEST_F(FeedFixture, AFullRingDropsAndCountsWithoutWaiting)
{
    clients[0].bus = busA;
    clients[0].takesAll = 1;
    const unsigned capacity = decltype(clients[0].ring)::capacity;
    // Nothing is popped meanwhile, so the last 5 pushes find the ring full. The mask keeps
    // identifiers within 11 bits for a ring of any size.
    for (unsigned i = 0; i < capacity + 5; ++i)
        t810::serveFrameReceived(busA, makeFrame(i & 0x7FF, canDataFrame, 0));
    EXPECT_EQ(clients[0].dropped, 5u);
    const std::vector<canFrame> a = taken(clients[0]);
    ASSERT_EQ(a.size(), capacity);
    EXPECT_EQ(a.back().identifier, (capacity - 1) & 0x7FF) << "the oldest are kept";
}

TEST_F(FeedFixture, WithdrawnClientOrStoppedServerIsFedNothing)
{
    clients[0].bus = busA;
    clients[0].takesAll = 1;
    // takesAll stays set, so a null bus alone must be enough to withdraw the client.
    clients[0].bus = nullptr;
    t810::serveFrameReceived(busA, makeFrame(0x1, canDataFrame, 0));
    EXPECT_TRUE(taken(clients[0]).empty());

    // The bus is restored so that the empty ring below can come only from feedLive being null.
    clients[0].bus = busA;
    feedLive = nullptr;
    t810::serveFrameReceived(busA, makeFrame(0x1, canDataFrame, 0));
    t810::serveBusEvent(busA, canBusOff);
    EXPECT_TRUE(taken(clients[0]).empty());
    // Each feed call, including those that found no live feed, must have left the user count as it
    // found it.
    EXPECT_EQ(feedUsers, 0u);
}

} // namespace
