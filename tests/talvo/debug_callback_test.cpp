#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DebugCallback.h"

namespace {

std::vector<std::string> Received[4];
std::vector<int> Sequence;

template <int N>
void Record(const char* Msg, int Flags) {
    Received[N].push_back(std::string(Msg) + "@" + std::to_string(Flags));
    Sequence.push_back(N);
}

void Throwing(const char*, int) { throw 7; }

// Frees the lock it runs under, then uses the list, which takes the lock again.
void UnlockingThenAsking(const char*, int) {
    CDbg_UnlockCallback();
    Sequence.push_back(CDbg_SlotCallback(&UnlockingThenAsking));
}

class DebugCallbackTest : public ::testing::Test {
protected:
    void SetUp() override { Reset(); }
    void TearDown() override { Reset(); }
    static void Reset() {
        for (auto Callback : {&Record<0>, &Record<1>, &Record<2>, &Record<3>, &Throwing, &UnlockingThenAsking})
            CDbg_UnregisterCallback(Callback);
        for (auto& R : Received) R.clear();
        Sequence.clear();
    }
    static std::vector<int> Order() {
        std::vector<int> Slots;
        for (auto Callback : {&Record<0>, &Record<1>, &Record<2>, &Record<3>}) Slots.push_back(CDbg_SlotCallback(Callback));
        return Slots;
    }
};

}  // namespace

TEST_F(DebugCallbackTest, MessagesReachOnlyCallbacksOfTheirChannelThatShareABit) {
    struct Case {
        int Mask;
        std::vector<int> Delivered, Dropped;
    } Cases[] = {
        {0x10000000, {}, {0x10000004, 0x10000008, 0x4}},
        {0x10000104, {0x10000004}, {0x10000008, 0x100, 0x4}},
        {0x10, {0x10, 0x10010}, {0x20, 0x10000010}},
        {0x10000, {0x10001, 0x10004, 0x10010, 0x10100}, {0x1, 0x4, 0x100, 0x10000004}},
    };
    for (const Case& C : Cases) {
        CDbg_RegisterCallback(&Record<0>, C.Mask, 0);
        Received[0].clear();
        for (int Flags : C.Dropped) DebugCallback("x", Flags);
        EXPECT_TRUE(Received[0].empty()) << std::hex << C.Mask;
        for (int Flags : C.Delivered) DebugCallback("m", Flags);
        EXPECT_EQ(Received[0].size(), C.Delivered.size()) << std::hex << C.Mask;
    }
    EXPECT_EQ(Received[0].back(), "m@" + std::to_string(0x10100));
}

TEST_F(DebugCallbackTest, DeliveryFollowsListOrder) {
    CDbg_RegisterCallback(&Record<1>, 1, -1);
    CDbg_RegisterCallback(&Record<0>, 1, 0);
    DebugCallback("m", 1);
    EXPECT_EQ(Sequence, (std::vector<int>{0, 1}));
}

TEST_F(DebugCallbackTest, SlotsPlaceAndMoveCallbacks) {
    EXPECT_EQ(CDbg_SlotCallback(&Record<0>), -1) << "empty list";
    CDbg_RegisterCallback(&Record<0>, 1, 0);
    CDbg_RegisterCallback(&Record<1>, 1, 5);
    CDbg_RegisterCallback(&Record<2>, 1, -1);
    EXPECT_EQ(Order(), (std::vector<int>{0, 1, 2, -1}));

    CDbg_RegisterCallback(&Record<3>, 1, 1);
    EXPECT_EQ(Order(), (std::vector<int>{0, 2, 3, 1}));
    CDbg_RegisterCallback(&Record<3>, 1, 7);  // past the end: last
    EXPECT_EQ(Order(), (std::vector<int>{0, 1, 2, 3}));
    CDbg_RegisterCallback(&Record<3>, 1, 0);  // moves first, counted without itself
    EXPECT_EQ(Order(), (std::vector<int>{1, 2, 3, 0}));

    CDbg_RegisterCallback(&Record<2>, 0x20, 3);  // same position: only the mask changes
    EXPECT_EQ(Order(), (std::vector<int>{1, 2, 3, 0}));
    DebugCallback("u", 0x20);
    EXPECT_EQ(Received[2], std::vector<std::string>{"u@32"});
    EXPECT_TRUE(Received[3].empty());
}

TEST_F(DebugCallbackTest, UnregisterTwiceReportsTheSecondTime) {
    CDbg_RegisterCallback(&Record<0>, 1, 0);
    EXPECT_EQ(CDbg_UnregisterCallback(&Record<0>), 0);
    EXPECT_EQ(CDbg_UnregisterCallback(&Record<0>), -1);
    EXPECT_EQ(CDbg_SlotCallback(&Record<0>), -1);
    DebugCallback("gone", 1);
    EXPECT_TRUE(Received[0].empty());
}

TEST_F(DebugCallbackTest, AThrowingCallbackReleasesTheLockAndStopsDelivery) {
    CDbg_RegisterCallback(&Throwing, 1, 0);
    CDbg_RegisterCallback(&Record<1>, 1, -1);
    EXPECT_THROW(DebugCallback("m", 1), int);
    EXPECT_TRUE(Received[1].empty());
    EXPECT_EQ(CDbg_SlotCallback(&Record<1>), 1) << "the lock is free again";
}

TEST_F(DebugCallbackTest, UnlockFreesTheLockWhoeverHoldsIt) {
    CDbg_RegisterCallback(&UnlockingThenAsking, 1, 0);
    DebugCallback("m", 1);
    EXPECT_EQ(Sequence, std::vector<int>{0});
    DebugCallback("again", 1);
    EXPECT_EQ(Sequence, (std::vector<int>{0, 0}));
}
