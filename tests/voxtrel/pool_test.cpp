#include <memory>

#include "Fixtures.h"
#include "GridMem.h"

namespace {

// A pool owned the way the collision hash owns it.
struct PoolDeleter {
    void operator()(FActorPool* Pool) const {
        Pool->~FActorPool();
        ::operator delete(Pool, sizeof(FActorPool));
    }
};
using PoolPtr = std::unique_ptr<FActorPool, PoolDeleter>;

class PoolTest : public EngineTest {
protected:
    PoolPtr Pool;
    void SetUp() override {
        EngineTest::SetUp();
        Pool.reset(FActorPool::NewBlock());
    }

    int32_t Acquire() {
        int32_t Number = -7;
        EXPECT_NE(FActorPool::Acquire(Pool.get(), Number), nullptr);
        return Number;
    }
    void Release(int32_t Number) { FActorPool::Release(Pool.get(), FActorPool::Lookup(Pool.get(), Number)); }
};

}  // namespace

TEST_F(PoolTest, FreshPoolHandsOutNumbersInOrderAndReusesTheLastReleased) {
    EXPECT_EQ(LogLines(), std::vector<std::wstring>{L"[VX] Allocated element holder for ActorInfo with 1500 entries"});
    for (int Expected = 0; Expected < 10; ++Expected) EXPECT_EQ(Acquire(), Expected);
    Release(5);
    Release(9);
    EXPECT_EQ(Acquire(), 9);
    EXPECT_EQ(Acquire(), 5);
    EXPECT_EQ(Acquire(), 10);
}

TEST_F(PoolTest, ElementsAreMarkedInUseAndReleaseIgnoresFreeElements) {
    ActorInfo* Element = FActorPool::Lookup(Pool.get(), 0);
    ASSERT_NE(Element, nullptr);
    EXPECT_TRUE(Element->CanAcquire());
    EXPECT_EQ(Acquire(), 0);
    EXPECT_FALSE(Element->CanAcquire());
    Release(0);
    Release(0);  // already free: nothing changes
    EXPECT_EQ(Acquire(), 0);
    EXPECT_EQ(Acquire(), 1);
}

TEST_F(PoolTest, FullBlockChainsASecondBlockAndEarlierBlocksComeFirst) {
    for (int I = 0; I < 1500; ++I) Acquire();
    StandInLog().Clear();
    FStandInMalloc::Reset();
    EXPECT_EQ(Acquire(), 1500);
    EXPECT_EQ(LogLines(), (std::vector<std::wstring>{L"[VX] Allocating extra element holder for ActorInfo",
                                                     L"[VX] Allocated element holder for ActorInfo with 1500 entries"}));
    EXPECT_EQ(FStandInMalloc::CountTagged(L"new"), 1u);
    Release(42);
    EXPECT_EQ(Acquire(), 42);
    EXPECT_EQ(Acquire(), 1501);
}

TEST_F(PoolTest, LookupOutsideTheChainGivesNothing) {
    EXPECT_EQ(FActorPool::Lookup(Pool.get(), 1500), nullptr);
    EXPECT_EQ(FActorPool::Lookup(Pool.get(), -1), nullptr);
    EXPECT_EQ(FActorPool::Lookup(Pool.get(), 1499), &Pool->Elements[1499]);
    EXPECT_EQ(FActorPool::Lookup(nullptr, 0), nullptr);
}

// Under the sanitizers a block freed twice, or not at all, fails the run.
TEST_F(PoolTest, ThreeBlockPoolIsDestroyedBlockByBlock) {
    for (int I = 0; I < 3001; ++I) Acquire();
    EXPECT_EQ(FActorPool::Lookup(Pool.get(), 3000)->Flags & ActorInfo::InUse, ActorInfo::InUse);
    Pool.reset();
}

TEST_F(PoolTest, WithoutAPoolNothingIsGivenAndReleaseIsHarmless) {
    int32_t Number = 77;
    EXPECT_EQ(FActorPool::Acquire(nullptr, Number), nullptr);
    EXPECT_EQ(Number, 77);
    EXPECT_EQ(ErrorLines(), std::vector<std::wstring>{L"ElementHolder::GrabElement error."});
    FActorPool::Release(nullptr, &Pool->Elements[0]);
}

TEST_F(PoolTest, AcquiringAnElementAlreadyInUseAssertsAndGoesOn) {
    Pool->Elements[0].Flags |= ActorInfo::InUse;  // corrupted: marked in use but on the free stack
    EXPECT_EQ(Acquire(), 0);
    ASSERT_EQ(FStandInAsserts::Failed().size(), 1u);
    EXPECT_EQ(FStandInAsserts::Failed()[0].Expr, "Element.CanAcquire()");
    EXPECT_EQ(FStandInAsserts::Failed()[0].File, "GridMem");
    EXPECT_EQ(FStandInAsserts::Failed()[0].Line, 139);
}

TEST_F(PoolTest, GuardBlocksNameTheOperationAndUnwindOnEngineExceptions) {
    const int Depth = UnGuardBlockTLS::Data.Depth;
    Pool->Elements[0].Flags |= ActorInfo::InUse;
    FStandInAsserts::SetMode(FStandInAsserts::EMode::ThrowText);
    int32_t Number;
    EXPECT_THROW(FActorPool::Acquire(Pool.get(), Number), const wchar_t*);
    EXPECT_EQ(UnGuardBlockTLS::Data.Depth, Depth);
    EXPECT_EQ(UnGuardBlockTLS::Data.Names[Depth + 1], std::wstring(L"#T#::Acquire"));
    EXPECT_TRUE(StandInUnwindHistory().empty()) << "engine error texts pass through unreported";
}

namespace {

// An allocator that hands out one chosen address, to pin down the alignment arithmetic.
class FixedAddressMalloc final : public FMalloc {
public:
    explicit FixedAddressMalloc(void* Address) : Address(Address) {}
    void* Malloc(unsigned Size, const wchar_t*) override {
        Asked = Size;
        return Address;
    }
    void* Realloc(void*, unsigned, const wchar_t*) override { return nullptr; }
    void Free(void* Block) override { Freed = Block; }
    void* Address;
    unsigned Asked = 0;
    void* Freed = nullptr;
};

struct UseMalloc {
    explicit UseMalloc(FMalloc* M) : Saved(GMalloc) { GMalloc = M; }
    ~UseMalloc() { GMalloc = Saved; }
    FMalloc* Saved;
};

}  // namespace

TEST_F(EngineTest, AlignedAllocationStepsStrictlyAboveTheRawBlock) {
    alignas(64) static unsigned char Arena[512];
    struct Case {
        int Offset;
        unsigned Align;
        int Expected;
    } Cases[] = {{0, 16, 16}, {4, 16, 16}, {12, 16, 16}, {16, 16, 32}, {0, 4, 4}, {8, 64, 64}};
    for (const Case& C : Cases) {
        FixedAddressMalloc Fixed(Arena + C.Offset);
        UseMalloc Using(&Fixed);
        void* Block = appMallocAligned(100, C.Align);
        EXPECT_EQ(Block, Arena + C.Expected) << C.Offset << " " << C.Align;
        EXPECT_EQ(Fixed.Asked, 100 + C.Align);
        EXPECT_EQ(appFreeAligned(Block), nullptr);
        EXPECT_EQ(Fixed.Freed, Arena + C.Offset);
    }
}

TEST_F(EngineTest, AlignedAllocationFailureLogsAndGivesNull) {
    FStandInMalloc::FailNext(1);
    EXPECT_EQ(appMallocAligned(64, 16), nullptr);
    EXPECT_EQ(ErrorLines(), std::vector<std::wstring>{L"[VX] Failed to allocate aligned memory"});
    EXPECT_EQ(appFreeAligned(nullptr), nullptr);
}

TEST_F(EngineTest, OperatorNewOverloadsSizeTheirBlocks) {
    void* A = operator new(24, ALIGN_32);
    void* B = operator new(1, ALIGN_16, SIZE_8, 10);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(A) % 32, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(B) % 16, 0u);
    void* C = operator new(1, SIZE_4, 6);
    const auto Log = FStandInMalloc::Allocations();
    ASSERT_EQ(Log.size(), 3u);
    EXPECT_EQ(Log[0].Size, 24u + 32);
    EXPECT_EQ(Log[1].Size, 80u + 16);
    EXPECT_EQ(Log[2].Size, 24u);
    EXPECT_EQ(std::wstring(Log[2].Tag), L"");
    appFreeAligned(A);
    appFreeAligned(B);
    GMalloc->Free(C);
}

// Sizes that do not fit in 32 bits once the alignment or the element size is applied
// give null and ask the allocator for nothing, as do alignments below 4 or not a power
// of two.
TEST_F(EngineTest, AllocationSizesThatWrapGiveNull) {
    EXPECT_EQ(appMallocAligned(0xFFFFFFF8u, 16), nullptr);
    EXPECT_EQ(appMallocAligned(0xFFFFFFFFu, 4), nullptr);
    EXPECT_EQ(appMallocAligned(100, 0), nullptr);
    EXPECT_EQ(appMallocAligned(100, 2), nullptr);
    EXPECT_EQ(appMallocAligned(100, 24), nullptr);
    EXPECT_EQ(operator new(0xFFFFFFF0u, ALIGN_32), nullptr);
    EXPECT_EQ(operator new(1, ALIGN_16, SIZE_8, 0x20000000u), nullptr);
    EXPECT_EQ(operator new(1, ALIGN_16, SIZE_8, 0x1FFFFFFFu), nullptr) << "fits, but not with the alignment";
    EXPECT_EQ(operator new(1, SIZE_4, 0x40000000u), nullptr);
    EXPECT_EQ(operator new(1, SIZE_64, 0x04000000u), nullptr);
    EXPECT_EQ(operator new(1, static_cast<ESize>(32), 1), nullptr);
    EXPECT_TRUE(FStandInMalloc::Allocations().empty());
    EXPECT_EQ(ErrorLines().size(), 8u) << "one for each aligned allocation refused";

    // The largest sizes that fit still reach the allocator.
    FStandInMalloc::FailNext(2);
    EXPECT_EQ(appMallocAligned(0xFFFFFFE0u, 16), nullptr);
    EXPECT_EQ(operator new(1, SIZE_4, 0x3FFFFFFFu), nullptr);
    const auto Log = FStandInMalloc::Allocations();
    ASSERT_EQ(Log.size(), 2u);
    EXPECT_EQ(Log[0].Size, 0xFFFFFFF0u);
    EXPECT_EQ(Log[1].Size, 0xFFFFFFFCu);

    // A new-expression sees the null and constructs nothing.
    struct Wide {
        int Lanes[4] = {1, 2, 3, 4};
    };
    EXPECT_EQ(new (ALIGN_16, SIZE_16, 0x10000000u) Wide, nullptr);
}
