// The collision hash the engine asks for once per level, and the diagnostic text kit.
#pragma once

#include "EngineInterface.h"
#include "Grid.h"
#include "GridMem.h"
#include "VoxtrelApi.h"

using FActorPool = TElementHolder<ActorInfo, 1500, 1>;
extern template struct TElementHolder<ActorInfo, 1500, 1>;

// Owns the level's grid and the entry pool. Between calls every actor is either
// unhashed (hash slot 0) or has exactly one entry in use whose Actor is that actor.
// Entry 0 is taken at construction and never given out, so slot 0 always means
// "not hashed". Entries of actors the engine destroyed without RemoveActor stay in
// use until the object goes; queries only drop them from the lists they scan.
class VOXTREL_API FVoxtrel : public FCollisionHashBase {
public:
    explicit FVoxtrel(ULevel* Level);
    ~FVoxtrel() override;
    FVoxtrel(const FVoxtrel&) = delete;
    FVoxtrel& operator=(const FVoxtrel&) = delete;

    void Tick() override;
    void AddActor(AActor* Actor) override;
    void RemoveActor(AActor* Actor) override;
    FCheckResult* ActorLineCheck(FMemStack& Mem, FVector End, FVector Start, FVector Extent, unsigned int QueryMask,
                                 unsigned char ExtraNodeFlags) override;
    FCheckResult* ActorPointCheck(FMemStack& Mem, FVector Location, FVector Extent, unsigned int QueryMask,
                                  unsigned int ExtraNodeFlags) override;
    FCheckResult* ActorRadiusCheck(FMemStack& Mem, FVector Location, float Radius, unsigned int QueryMask,
                                   int AddActorRadius) override;
    FCheckResult* ActorEncroachmentCheck(FMemStack& Mem, AActor* Actor, FVector Location, FRotator Rotation,
                                         unsigned int QueryMask, unsigned int Unused) override;
    void CheckActorNotReferenced(AActor* Actor) override;

    ::Grid* Grid;
    FActorPool* AIH;
    uint32_t QueryCounter;
    // What the queries read of the hash comes first, next to what the engine's call reads
    // (the object's first bytes), so that few lines of it are fetched.
    // The grid's shape, kept here too: a query finds its cells without waiting for the
    // grid object to be read.
    GridShape Cells;
    // The radius check measures actors' locations but reaches them through the cells of
    // their boxes. Per axis, these bound over the actors in the cells, those of the far
    // list below aside, how far what the check can find of one reaches past its box: its
    // location alone, and that grown by its own radius. When the entry that set a lane leaves,
    // the lane goes stale (SlackStale bits 0-2 location, 4-6 radius) and the next radius
    // check works it out again from the entries in use, so that it never stays more than
    // a cell above what they need.
    uint32_t SlackStale;
    vx::Vector LocationSlack;
    vx::Vector RadiusSlack;
    // The encroachment check puts each candidate to the mover's test as the box of its
    // radius and height around its location, and reaches it through its cells. Per axis,
    // how far such a box reaches past the stored box, over every non-brush entry hashed
    // into the cells so far (a brush must overlap the test box with its stored box). It
    // never shrinks.
    vx::Vector EncroachSlack;
    // Entries whose location or radius reaches so far past their box that counting them
    // in the slack would widen every radius check by many cells: each radius check
    // tests them one by one instead. Scanned as the grid's lists are.
    struct FFarReach {
        static constexpr int Capacity = 8;
        int Count;
        ActorInfo* Entries[Capacity];
        int Num() const { return Count; }
        ActorInfo*& operator[](int I) { return Entries[I]; }
        void RemoveAt(int I) { Entries[I] = Entries[--Count]; }
    } FarReach;
    // The first block of the pool that may have a free slot, and the number of its first
    // element: every block before it is full, so that acquiring need not walk past them.
    FActorPool* FreeFrom;
    int32_t FreeFromBase;
    // Per axis, the number of the entry that set each slack lane, 0 for none: location
    // in 0-2, radius in 4-6, as the SlackStale bits.
    int32_t SlackSetters[8];

private:
    void NoteSlack(AActor* Actor, ActorInfo& Entry);
    // The raised QueryCounter. When it wraps to 0, every entry's LastQuery is cleared and
    // counting goes on from 1, so that no entry looks examined by a query it never met.
    uint32_t NextQueryNumber();
};

extern "C" VOXTREL_API FCollisionHashBase* GNewCollisionHash(ULevel* Level);
// What a host that loads the plug-in may read of a collision hash, to show it: its grid,
// its entry pool and the number of its latest query. All null for a hash another
// plug-in made. Plain pointers, so that reading them needs no type information of the
// plug-in's classes.
struct FVoxtrelView {
    ::Grid* Grid;
    const FActorPool* AIH;
    const uint32_t* QueryCounter;
};
extern "C" VOXTREL_API FVoxtrelView GVoxtrelView(FCollisionHashBase* Hash);

// Builds wide text in one of 16 rotating static buffers of 512 characters, without
// allocating. Copies share their buffer. For one thread at a time.
class VOXTREL_API PlainText {
public:
    static constexpr uint32_t Capacity = 511;

    PlainText();
    explicit PlainText(const wchar_t* Text);

    PlainText operator+(const wchar_t* Text);
    PlainText operator+(int Value);
    PlainText operator+(unsigned int Value);  // printed as the int with the same bits
    PlainText operator+(float Value);         // truncated; out of range or NaN: -2147483648
    PlainText operator+(const void* Address);
    PlainText operator+(UObject* Object);     // the object's name
    PlainText operator+(const vx::Vector& Value);
    PlainText operator+(const vx::Integers& Value);
    PlainText operator+(const FVector& Value);

    const wchar_t* operator*() const { return Text; }
    void Reset();
    // The text cut to 8-bit characters, in one of 16 rotating narrow buffers.
    const char* Ansi() const;

    wchar_t* Text;
    uint32_t Len;
};

// Counts the tokens alive, for watching scopes in a debugger.
class VOXTREL_API DebugToken {
public:
    explicit DebugToken(char Tag);
    ~DebugToken();
    DebugToken(const DebugToken&) = delete;
    DebugToken& operator=(const DebugToken&) = delete;
    static int Count;
};

// Spins while *Flag equals Value: a place for a debugger to hold a thread until it
// changes the byte.
class VOXTREL_API DebugLock {
public:
    DebugLock(const char* Flag, char Value);
};
