// Every query against a plain scan of every hashed, valid actor with the same rules, on
// seeded random levels that change between queries. A failure names its seed and query.
#include <memory>
#include <random>
#include <set>
#include <sstream>

#include "Fixtures.h"
#include "Query.h"

namespace {

using ActorSet = std::set<AActor*>;

std::string Describe(const FVector& V) {
    std::ostringstream Out;
    Out << "(" << V.X << "," << V.Y << "," << V.Z << ")";
    return Out.str();
}

// A seeded level with its hash and the actors it has spawned. Churn changes the hash between
// rounds, each query has a reference that scans the entries Hashed returns, and Found turns a
// query's list into a set to compare. One generator makes the random choices, so adding, dropping
// or reordering a draw changes everything a seed produces after it.
class World {
public:
    World(uint32_t Seed, int FewestActors, int MostActors, bool Grows)
        : Grows(Grows), Random(Seed), Level({V(-6000, -6000, -2000), V(6000, 6000, 3000), V(100, -4000, 500)}) {
        Hash.reset(static_cast<FVoxtrel*>(GNewCollisionHash(Level.Level())));
        const int Count = std::uniform_int_distribution<int>(FewestActors, MostActors)(Random);
        for (int I = 0; I < Count; ++I) Spawn();
    }

    bool Grows;  // whether the churn spawns actors
    std::mt19937 Random;
    FStandInLevel Level;
    struct HashDeleter {
        void operator()(FVoxtrel* H) const { delete H; }
    };
    // Declared after Level, so it is destroyed first, while the level it was made from still
    // exists.
    std::unique_ptr<FVoxtrel, HashDeleter> Hash;
    std::vector<AActor*> Actors;
    std::vector<AActor*> FarPivots;
    FStandInMemStack Mem{1 << 16};

    float Uniform(float Lo, float Hi) { return std::uniform_real_distribution<float>(Lo, Hi)(Random); }
    // From 0 to N - 1, so N must be at least 1. The picks from Actors rely on a world starting
    // with at least one actor.
    int Below(int N) { return std::uniform_int_distribution<int>(0, N - 1)(Random); }
    bool Chance(float P) { return Uniform(0, 1) < P; }

    // Mostly inside the grid, some near its faces, some well outside.
    FVector Place() {
        // With 6200, X and Y reach 200 beyond the level's sides, and Z runs from -3600 to 3600
        // against the level's -2000 to 3000.
        const float Reach = Chance(0.15f) ? 9500.f : 6200.f;
        return V(Uniform(-Reach, Reach), Uniform(-Reach, Reach), Uniform(-Reach / 2 - 500, Reach / 2 + 500));
    }
    // One or two of the low four bits, never none: draws of 2 and 0 give 4 | 1 = 5, and two equal
    // draws leave one bit.
    uint32_t Flags() { return 1u << Below(4) | (Chance(0.3f) ? 1u << Below(4) : 0); }

    void Spawn() {
        const FVector At = Place();
        AActor* A;
        // A third of the actors are small boxes, a sixth large boxes, a sixth pawns and a third
        // brushes.
        switch (Below(6)) {
            case 0:
            case 1:
                A = &Level.SpawnBox(At, V(Uniform(2, 200), Uniform(2, 200), Uniform(2, 200)), Flags());
                break;
            case 2:
                // Up to 2500 in X and Y, against grid cells of 512.
                A = &Level.SpawnBox(At, V(Uniform(100, 2500), Uniform(50, 2500), Uniform(20, 1500)), Flags());
                break;
            case 3:
                A = &Level.SpawnPawn(At, Uniform(5, 120), Uniform(5, 150), Flags());
                break;
            default: {
                UClass* Classes[] = {&ABrush::PrivateStaticClass, &AMover::PrivateStaticClass,
                                     &AActor::PrivateStaticClass};
                const FVector H = V(Uniform(10, 1500), Uniform(10, 1500), Uniform(10, 600));
                // A few have their pivot far from their model, so that the churn below
                // removes, moves and brings back, more often than the rest, the ones that widen the
                // radius check.
                const FVector O = Chance(0.03f) ? V(Uniform(-15000, 15000), Uniform(-15000, 15000), Uniform(-4000, 4000))
                                                : V(0, 0, 0);
                // O shifts the model away from the pivot, which stays at At: with O.X = 10000 and
                // H.X = 500 the box runs from 9500 to 10500 in X, relative to the pivot.
                A = &Level.SpawnBrush(At, {V(O.X - H.X, O.Y - H.Y, O.Z - H.Z), V(O.X + H.X, O.Y + H.Y, O.Z + H.Z)},
                                      Classes[Below(3)], Flags());
                if (O.X != 0) FarPivots.push_back(A);
                if (Chance(0.5f)) A->PlacementFlags |= AActor::StaysInPlace;
            }
        }
        // EncroachmentReference passes over actors without this flag when the mover is a moving
        // brush.
        if (Chance(0.3f)) A->CollisionFlags |= AActor::Encroachable;
        // A collision cylinder larger than the box the actor is filed under.
        if (Chance(0.15f)) A->CollisionRadius = Uniform(100, 700), A->CollisionHeight = Uniform(100, 700);
        // Actors are never taken out of this list, even once destroyed, so its users compare
        // GetIndexedObject with the pointer before treating one as alive.
        Actors.push_back(A);
        Hash->AddActor(A);
    }

    // Adds, removes, moves and destructions without removal, as a game's frames make them.
    void Churn() {
        for (int I = 0, N = Below(60); I < N; ++I) {
            const bool Far = !FarPivots.empty() && Chance(0.2f);
            // The reference is to the actor itself and not to the vector's element, so a Spawn
            // that makes Actors grow leaves it valid.
            AActor& A = Far ? *FarPivots[Below(int(FarPivots.size()))] : *Actors[Below(int(Actors.size()))];
            switch (Below(5)) {
                case 0:
                    // Without Grows this step does nothing, which keeps a sparse world at the
                    // number of actors it began with.
                    if (Grows) Spawn();
                    break;
                // Neither this nor the next case looks at the actor's state, so the hash also gets
                // removals of actors it does not hold and additions of ones it already has.
                case 1: Hash->RemoveActor(&A); break;
                case 2: Hash->AddActor(&A); break;
                case 3:
                    // The hash is not told, so an entry of the destroyed actor can stay behind for
                    // later scans to meet. The index test keeps an actor from being destroyed
                    // twice.
                    if (UObject::GetIndexedObject(A.Index) == &A && Chance(0.2f)) Level.Destroy(A);
                    break;
                default:
                    // Either a jump to a new place or a slide along X of up to 600, which can
                    // cross a cell. The location changes with no RemoveActor first, so AddActor
                    // may find the actor still filed under its old place.
                    A.Location = Chance(0.5f) ? Place() : V(A.Location.X + Uniform(-600, 600), A.Location.Y, A.Location.Z);
                    Hash->AddActor(&A);
            }
        }
        StandInLog().Clear();
    }

    // Entries of every hashed actor that is valid now.
    std::vector<ActorInfo*> Hashed() {
        std::vector<ActorInfo*> Entries;
        for (AActor* A : Actors) {
            // A destroyed actor no longer answers to its index, and a HashSlot of 0 is taken as
            // not hashed.
            if (UObject::GetIndexedObject(A->Index) != A || A->HashSlot == 0) continue;
            ActorInfo* E = FActorPool::Lookup(Hash->AIH, A->HashSlot);
            // The slot alone proves nothing, as the entry there may belong to another actor or be
            // out of date, so its owner and validity are checked too.
            if (E && E->Actor == A && E->IsValid()) Entries.push_back(E);
        }
        return Entries;
    }

    static ActorSet Found(const FCheckResult* R) {
        // A set drops order and repeats, so the comparison is of membership alone. It holds actors
        // rather than records, and a null list gives an empty set.
        ActorSet S;
        for (; R; R = R->Next) S.insert(R->Actor);
        return S;
    }

    // The plain scans.
    ActorSet LineReference(const FVector& End, const FVector& Start, const FVector& Extent, uint32_t Mask) {
        ActorSet S;
        const __m128 D = _mm_sub_ps(vx::lanes::Load(&End), vx::lanes::Load(&Start));
        // A segment no longer than 0.0001 is expected to find nothing. Written as a negated
        // comparison, the test also rejects NaN.
        if (!(vx::lanes::LengthSquared3(D) > 1e-8f)) return S;
        vx::Query::Line Pre{};
        Pre.Start = vx::lanes::Load(&Start);
        Pre.End = vx::lanes::Load(&End);
        Pre.DirState = 0xFFFFFFFFu;
        for (ActorInfo* E : Hashed()) {
            if (!(E->QueryFlags & Mask)) continue;
            const __m128 Grow = vx::lanes::Load(&Extent);
            // Brush entries must first pass a box test. The box grows by the extent so that a
            // plain ray can stand for the swept box: 100 to 200 with an extent of 30 is tested as
            // 70 to 230. Other entries go straight to their primitive.
            if ((E->Flags & ActorInfo::BrushBox) &&
                !Pre.RayReaches(_mm_sub_ps(vx::lanes::Load(&E->BoxMin), Grow), _mm_add_ps(vx::lanes::Load(&E->BoxMax), Grow)))
                continue;
            FCheckResult R{};
            // A return of 0 from the primitive counts as a hit, here and in the point and
            // encroachment scans.
            if (E->Primitive->LineCheck(R, E->Actor, End, Start, Extent, 0) == 0) S.insert(E->Actor);
        }
        return S;
    }

    ActorSet PointReference(const FVector& At, const FVector& Extent, uint32_t Mask) {
        ActorSet S;
        // With a zero extent both corners are the point itself.
        const __m128 Lo = _mm_sub_ps(vx::lanes::Load(&At), vx::lanes::Load(&Extent));
        const __m128 Hi = _mm_add_ps(vx::lanes::Load(&At), vx::lanes::Load(&Extent));
        for (ActorInfo* E : Hashed()) {
            if (!(E->QueryFlags & Mask)) continue;
            if ((E->Flags & ActorInfo::BrushBox) &&
                !vx::lanes::Overlap(Lo, Hi, vx::lanes::Load(&E->BoxMin), vx::lanes::Load(&E->BoxMax)))
                continue;
            FCheckResult R{};
            if (E->Primitive->PointCheck(R, E->Actor, At, Extent, 0) == 0) S.insert(E->Actor);
        }
        return S;
    }

    ActorSet RadiusReference(const FVector& At, float Radius, uint32_t Mask, bool AddRadius) {
        ActorSet S;
        for (ActorInfo* E : Hashed()) {
            if (!(E->QueryFlags & Mask)) continue;
            const AActor& A = *E->Actor;
            const float R = Radius + (AddRadius ? A.CollisionRadius : 0);
            const float DX = A.Location.X - At.X, DY = A.Location.Y - At.Y, DZ = A.Location.Z - At.Z;
            // Measured to the actor's pivot, not its box, and the boundary counts. A pivot 400
            // away is found with Radius 300 plus a CollisionRadius of 100, as 160000 >= 160000,
            // but not with the 300 alone.
            if (R * R >= DX * DX + DY * DY + DZ * DZ) S.insert(E->Actor);
        }
        return S;
    }

    ActorSet EncroachmentReference(AActor& Mover, const FVector& At, const FRotator& Rotation, uint32_t Mask) {
        ActorSet S;
        // The primitive is asked about the mover itself, so the mover is put at its destination
        // before the box is taken and the tests are made. Both values must be restored before
        // returning, or the real query and later rounds would start from the wrong place.
        const FVector SavedLocation = Mover.Location;
        const FRotator SavedRotation = Mover.Rotation;
        Mover.Location = At;
        Mover.Rotation = Rotation;
        UPrimitive* P = Mover.GetPrimitive();
        const FBox Box = P->GetCollisionBoundingBox(&Mover);
        const bool MovingBrush = Mover.Brush && Mover.Class->IsChildOf(&ABrush::PrivateStaticClass);
        for (ActorInfo* E : Hashed()) {
            if (!(E->QueryFlags & Mask) || E->Actor == &Mover || (E->Flags & ActorInfo::MovingBrush)) continue;
            if ((E->Flags & ActorInfo::BrushBox) &&
                !vx::lanes::Overlap(vx::lanes::Load(&E->BoxMin), vx::lanes::Load(&E->BoxMax),
                                    vx::lanes::Masked3D(vx::lanes::Load(&Box.Min)), vx::lanes::Masked3D(vx::lanes::Load(&Box.Max))))
                continue;
            AActor& C = *E->Actor;
            if (MovingBrush && !(C.CollisionFlags & AActor::Encroachable)) continue;
            FCheckResult R{};
            // The roles are turned round: the mover's primitive is tested against each candidate's
            // cylinder, given as an extent. A radius of 40 and height of 80 become (40, 40, 80).
            if (P->PointCheck(R, &Mover, C.Location, V(C.CollisionRadius, C.CollisionRadius, C.CollisionHeight), 0) == 0)
                S.insert(&C);
        }
        Mover.Location = SavedLocation;
        Mover.Rotation = SavedRotation;
        return S;
    }

    // Returns a reference, so that Segment can write a lane as well as read it. An axis other than
    // 0 or 1 gives Z.
    template <class Lanes>
    static auto& Lane(Lanes& P, int Axis) { return Axis == 0 ? P.X : Axis == 1 ? P.Y : P.Z; }

    // A segment of some kind: inside, crossing, outside; short or long; along an axis or
    // not; lying in a cell face, or with its swept box's face in one.
    std::pair<FVector, FVector> Segment(FVector Extent) {
        FVector A = Place(), B;
        switch (Below(5)) {
            case 0: B = V(A.X + Uniform(-300, 300), A.Y + Uniform(-300, 300), A.Z + Uniform(-300, 300)); break;
            case 1: {
                B = A;
                Lane(B, Below(3)) += Uniform(-8000, 8000);
                break;
            }
            case 2: B = V(A.X + Uniform(-20, 20), A.Y, A.Z); break;
            case 3: {
                B = Place();
                const int Axis = Below(3);
                const float Face = Lane(Hash->Grid->Min, Axis) + 512.f * Below(Lane(Hash->Grid->Size, Axis) + 1);
                // Both ends get the same value, so the segment does not move along this axis. The
                // factor is -1, 0 or 1: with an extent of 60 the line lies 60 below the face, in
                // it or 60 above, which puts the swept box's upper side, its centre or its lower
                // side in the face.
                Lane(A, Axis) = Lane(B, Axis) = Face + Lane(Extent, Axis) * float(Below(3) - 1);
                break;
            }
            default: B = Place();
        }
        return {A, B};
    }
    FVector Extent() {
        if (Chance(0.4f)) return V(0, 0, 0);
        return Chance(0.5f) ? V(Uniform(1, 60), Uniform(1, 60), Uniform(1, 90)) : V(Uniform(100, 900), Uniform(100, 900), Uniform(50, 400));
    }
    uint32_t Mask() { return Chance(0.1f) ? ~0u : Flags(); }
};

std::string Names(const ActorSet& S) {
    std::ostringstream Out;
    for (AActor* A : S) Out << A->Index << " ";
    return Out.str();
}

// Missed holds what the scan found and the query did not, Extra the reverse. The expectation does
// not end the test by itself; the loops stop through HasFailure.
void Compare(const ActorSet& Grid, const ActorSet& Reference, uint32_t Seed, const std::string& Query) {
    ActorSet Missed, Extra;
    for (AActor* A : Reference)
        if (!Grid.count(A)) Missed.insert(A);
    for (AActor* A : Grid)
        if (!Reference.count(A)) Extra.insert(A);
    EXPECT_TRUE(Missed.empty() && Extra.empty())
        << "seed " << Seed << ", " << Query << ": missed " << Names(Missed) << "; extra " << Names(Extra);
}

struct FWorldKind {
    uint32_t Seed;
    int FewestActors, MostActors;
    bool Grows;
};

class Differential : public EngineTest, public ::testing::WithParamInterface<FWorldKind> {};

}  // namespace

TEST_P(Differential, EveryQueryFindsExactlyWhatAPlainScanFinds) {
    const uint32_t Seed = GetParam().Seed;
    World W(Seed, GetParam().FewestActors, GetParam().MostActors, GetParam().Grows);
    for (int Round = 0; Round < 8 && !HasFailure(); ++Round) {
        // The counter wraps within the first queries, while every entry is still unstamped.
        if (Round == 0) W.Hash->QueryCounter = 0xFFFFFFFFu - 5;
        W.Churn();
        // An empty string means that the grid's fill bits agree with its lists. It is checked
        // before the queries, so that a fault left by the churn is not put down to them.
        ASSERT_EQ(FillBitsAgainstLists(*W.Hash->Grid), "") << "seed " << Seed;
        for (int I = 0; I < 150 && !HasFailure(); ++I) {
            // Drawn before the segment, which needs it to lay a side of the swept box in a cell
            // face.
            const FVector Extent = W.Extent();
            const auto [Start, End] = W.Segment(Extent);
            const uint32_t Mask = W.Mask();
            Compare(World::Found(W.Hash->ActorLineCheck(W.Mem, End, Start, Extent, Mask, 0)),
                    W.LineReference(End, Start, Extent, Mask), Seed,
                    "line " + Describe(Start) + " to " + Describe(End) + " extent " + Describe(Extent));

            const FVector At = W.Place(), Box = W.Extent();
            Compare(World::Found(W.Hash->ActorPointCheck(W.Mem, At, Box, Mask, 0)), W.PointReference(At, Box, Mask),
                    Seed, "point " + Describe(At) + " extent " + Describe(Box));

            const float Radius = W.Chance(0.5f) ? W.Uniform(0, 300) : W.Uniform(300, 3000);
            const bool Add = W.Chance(0.5f);
            // Some checks are made at a far pivot, which only the widened cells reach.
            const FVector Centre = !W.FarPivots.empty() && W.Chance(0.3f)
                                       ? W.FarPivots[size_t(W.Below(int(W.FarPivots.size())))]->Location
                                       : At;
            Compare(World::Found(W.Hash->ActorRadiusCheck(W.Mem, Centre, Radius, Mask, Add)),
                    W.RadiusReference(Centre, Radius, Mask, Add), Seed,
                    "radius " + Describe(Centre) + " " + std::to_string(Radius) + (Add ? " +actor" : ""));

            AActor& Mover = *W.Actors[W.Below(int(W.Actors.size()))];
            // The churn may have destroyed this actor, and a destroyed one cannot be the mover.
            if (UObject::GetIndexedObject(Mover.Index) != &Mover) continue;
            const FVector To = V(Mover.Location.X + W.Uniform(-400, 400), Mover.Location.Y + W.Uniform(-400, 400),
                                 Mover.Location.Z + W.Uniform(-100, 100));
            const FRotator Turn = {W.Below(65536), W.Below(65536), 0};
            const ActorSet Expected = W.EncroachmentReference(Mover, To, Turn, Mask);
            Compare(World::Found(W.Hash->ActorEncroachmentCheck(W.Mem, &Mover, To, Turn, Mask, 0)), Expected, Seed,
                    "encroachment by " + std::to_string(Mover.Index) + " to " + Describe(To));
            // By now the four results have been reduced to sets of actors, so their records can
            // go.
            W.Mem.Release();
        }
        // Scans drop the entries of destroyed actors, which may empty cells.
        ASSERT_EQ(FillBitsAgainstLists(*W.Hash->Grid), "") << "seed " << Seed;
    }
}

std::vector<FWorldKind> Worlds() {
    std::vector<FWorldKind> Kinds;
    // A seed must not repeat within its list, because the test's name is made from the seed and
    // the kind of world.
    for (uint32_t Seed : {1u, 2u, 3u, 17u, 99u, 1234u, 1285u, 55555u, 900001u}) Kinds.push_back({Seed, 300, 2000, true});
    // Few actors: most rows are empty, so the queries take their sparse paths.
    for (uint32_t Seed : {5u, 23u, 777u, 4242u}) Kinds.push_back({Seed, 10, 40, false});
    return Kinds;
}

INSTANTIATE_TEST_SUITE_P(Seeds, Differential, ::testing::ValuesIn(Worlds()), [](const auto& Info) {
    // Gives names such as Seed17 and SparseSeed5. GoogleTest needs them unique and free of spaces
    // and punctuation.
    return (Info.param.Grows ? "Seed" : "SparseSeed") + std::to_string(Info.param.Seed);
});
