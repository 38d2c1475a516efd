/*
 * Turns levels between text, item lists and spawned actors, and generates levels from seeds. A
 * description comes from the loaders or from DefaultArena, RandomScene or BoxScene, and goes to
 * WriteScene or to the FScene constructor. Loading passes one line at a time to ParseSceneLine,
 * with HaveLevel carried from line to line because the level line must come before the items.
 * FScene keeps actors and homes in the order of the items, so one index serves all three.
 */
#include "Scene.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

namespace {

FVector V(float X, float Y, float Z) { return {X, Y, Z, 0}; }

// Why the numbers of a line cannot be a level or an item, or nothing when they can.
const char* Implausible(const std::string& Kind, const float* F, int Count) {
    // Has to come first: comparisons with NaN are false, so a NaN would pass the tests below.
    for (int I = 0; I < Count; ++I)
        if (!std::isfinite(F[I])) return "a number is not finite";
    if (Kind == "level") return F[0] > F[3] || F[1] > F[4] || F[2] > F[5] ? "level bounds inverted (min above max)" : nullptr;
    // The sizes follow the three coordinates, at F[3] and F[4] for a pawn and F[3] to F[5]
    // otherwise. A mover's swing, F[6] to F[8], may be negative and is not tested.
    const int Sizes = Kind == "pawn" ? 2 : 3;
    for (int I = 3; I < 3 + Sizes; ++I)
        if (F[I] < 0) return Kind == "pawn" ? "negative radius or height" : "negative half-size";
    return nullptr;
}

}  // namespace

// Returns false in two ways: with Error empty for a blank line or an unknown first word, and with
// Error set when a known kind is malformed or out of place. LoadSceneText relies on the
// difference. Out and HaveLevel change only on success.
bool ParseSceneLine(const std::string& Line, FSceneDescription& Out, bool& HaveLevel, std::string& Error) {
    Error.clear();
    std::istringstream Words(Line);
    std::string Kind;
    if (!(Words >> Kind)) return false;
    const bool Known = Kind == "level" || Kind == "box" || Kind == "pawn" || Kind == "brush" || Kind == "mover";
    if (!Known) return false;
    float F[9] = {};
    const int Wanted = Kind == "level" ? 6 : Kind == "pawn" ? 5 : Kind == "mover" ? 9 : 6;
    int Got = 0;
    while (Got < Wanted && Words >> F[Got]) ++Got;
    std::string Rest;
    // Left-over words are refused as well as missing numbers, so "pawn 0 0 0 34 78 5" is an error
    // rather than a pawn with its last number dropped.
    if (Got != Wanted || Words >> Rest) {
        Error = "cannot read \"" + Line + "\"";
        return false;
    }
    if (Kind != "level" && !HaveLevel) {
        Error = "an item before the level line";
        return false;
    }
    if (Kind == "level" && HaveLevel) {
        Error = "a second level line";
        return false;
    }
    if (const char* Why = Implausible(Kind, F, Wanted)) {
        Error = std::string(Why) + ": \"" + Line + "\"";
        return false;
    }
    const FVector At = V(F[0], F[1], F[2]);
    using K = FSceneItem::EKind;
    if (Kind == "level") {
        Out.Min = At;
        Out.Max = V(F[3], F[4], F[5]);
        HaveLevel = true;
    } else if (Kind == "box") {
        Out.Items.push_back({K::Box, At, V(F[3], F[4], F[5]), {}});
    } else if (Kind == "pawn") {
        Out.Items.push_back({K::Pawn, At, V(F[3], F[4], 0), {}});
    } else if (Kind == "brush") {
        Out.Items.push_back({K::Brush, At, V(F[3], F[4], F[5]), {}});
    } else {
        Out.Items.push_back({K::Mover, At, V(F[3], F[4], F[5]), V(F[6], F[7], F[8])});
    }
    return true;
}

bool LoadSceneFile(const std::string& Path, FSceneDescription& Out, std::string& Error) {
    std::ifstream In(Path);
    if (!In) {
        Error = "cannot open " + Path;
        return false;
    }
    return LoadSceneText(In, Path, Out, Error);
}

bool LoadSceneText(std::istream& In, const std::string& Path, FSceneDescription& Out, std::string& Error) {
    Out = {};
    bool HaveLevel = false;
    std::string Line;
    // The count sits in the loop header so that skipped lines are numbered too and errors name the
    // right line.
    for (int Number = 1; std::getline(In, Line); ++Number) {
        // Cuts off a comment. Without a '#', find returns npos and substr keeps the whole line.
        Line = Line.substr(0, Line.find('#'));
        if (!ParseSceneLine(Line, Out, HaveLevel, Error)) {
            // An empty Error means a blank line or an unknown word, and only the blank one is
            // skipped. The '\r' covers files with Windows line ends.
            if (Error.empty() && Line.find_first_not_of(" \t\r") == std::string::npos) continue;
            if (Error.empty()) Error = "cannot read \"" + Line + "\"";
            Error = Path + ":" + std::to_string(Number) + ": " + Error;
            return false;
        }
    }
    // getline ends the loop at the end of the file and on a read error alike; bad() tells them
    // apart, so a file cut short by an error is not taken as complete.
    if (In.bad()) {
        Error = "cannot read " + Path;
        return false;
    }
    if (!HaveLevel) {
        Error = Path + ": no level line";
        return false;
    }
    return true;
}

std::string ExactVector(const FVector& P) {
    char B[64];
    // Nine significant digits are enough to restore any float exactly, so a scene that is written
    // and loaded again keeps its coordinates.
    std::snprintf(B, sizeof B, "%.9g %.9g %.9g", P.X, P.Y, P.Z);
    return B;
}

void WriteScene(std::FILE* File, const FSceneDescription& S) {
    const auto Three = ExactVector;
    // The level line goes first, because ParseSceneLine refuses items before it.
    std::fprintf(File, "level %s %s\n", Three(S.Min).c_str(), Three(S.Max).c_str());
    for (const FSceneItem& I : S.Items) {
        switch (I.Kind) {
            case FSceneItem::EKind::Box: std::fprintf(File, "box %s %s\n", Three(I.Location).c_str(), Three(I.Size).c_str()); break;
            case FSceneItem::EKind::Pawn: std::fprintf(File, "pawn %s %.9g %.9g\n", Three(I.Location).c_str(), I.Size.X, I.Size.Y); break;
            case FSceneItem::EKind::Brush: std::fprintf(File, "brush %s %s\n", Three(I.Location).c_str(), Three(I.Size).c_str()); break;
            case FSceneItem::EKind::Mover:
                std::fprintf(File, "mover %s %s %s\n", Three(I.Location).c_str(), Three(I.Size).c_str(), Three(I.Swing).c_str());
        }
    }
}

// A walled arena of 16k × 16k × 4k units: floor and walls, crates, pillars, pawns, doors
// and lifts, and a few structures too large for the cells.
FSceneDescription DefaultArena() {
    FSceneDescription S;
    S.Min = V(-8192, -8192, -1024);
    S.Max = V(8192, 8192, 3072);
    using K = FSceneItem::EKind;
    // Sizes are half-sizes around the centre, so this floor reaches from Z -1016 to -984.
    S.Items.push_back({K::Brush, V(0, 0, -1000), V(8000, 8000, 16), {}});
    for (float Side : {-8000.f, 8000.f}) {
        S.Items.push_back({K::Brush, V(Side, 0, 500), V(32, 8000, 1500), {}});
        S.Items.push_back({K::Brush, V(0, Side, 500), V(8000, 32, 1500), {}});
    }
    // The fixed seed repeats the same arena. All the loops below draw from this one generator, so
    // adding a draw in the middle moves everything after it; new items are best added at the end.
    std::mt19937 Random(2024);
    std::uniform_real_distribution<float> XY(-7600, 7600), Z(-900, 2500), Crate(24, 180);
    for (int I = 0; I < 1200; ++I) S.Items.push_back({K::Box, V(XY(Random), XY(Random), Z(Random)), V(Crate(Random), Crate(Random), Crate(Random)), {}});
    for (int I = 0; I < 120; ++I) S.Items.push_back({K::Box, V(XY(Random), XY(Random), 0), V(64, 64, 1000), {}});
    for (int I = 0; I < 240; ++I) S.Items.push_back({K::Pawn, V(XY(Random), XY(Random), -940), V(34, 78, 0), {}});
    for (int I = 0; I < 24; ++I) S.Items.push_back({K::Mover, V(XY(Random), XY(Random), -500), V(128, 16, 256), V(0, 0, 600)});
    // Halving the position keeps centres within 3800 of the middle, so with a half-size of 2600
    // the slabs end by 6400, inside the walls. Each is 5200 units wide, about ten cells of 512.
    for (int I = 0; I < 4; ++I) S.Items.push_back({K::Box, V(XY(Random) / 2, XY(Random) / 2, 800), V(2600, 2600, 40), {}});
    return S;
}

FSceneDescription RandomScene(uint32_t Seed, int Actors) {
    FSceneDescription S;
    std::mt19937 Random(Seed);
    std::uniform_real_distribution<float> Extent(2000, 16000);
    // Half-extents, as the level is centred on the origin. The height is a quarter of the drawn
    // value, from 500 to 4000, which keeps levels flatter than they may be wide.
    const float W = Extent(Random), D = Extent(Random), H = Extent(Random) / 4;
    S.Min = V(-W, -D, -H);
    S.Max = V(W, D, H);
    std::uniform_real_distribution<float> X(-W, W), Y(-D, D), Z(-H, H), Small(8, 300), Large(1500, 6000), U(0, 1);
    using K = FSceneItem::EKind;
    for (int I = 0; I < Actors; ++I) {
        const FVector At = V(X(Random), Y(Random), Z(Random));
        const float Pick = U(Random);
        // The thresholds are cumulative: about 50% boxes, 25% pawns, 15% brushes, 8% movers and 2%
        // large boxes. A Pick of 0.8, for example, fails the first two tests and gives a brush.
        if (Pick < 0.5f) S.Items.push_back({K::Box, At, V(Small(Random), Small(Random), Small(Random)), {}});
        else if (Pick < 0.75f) S.Items.push_back({K::Pawn, At, V(Small(Random) / 3 + 10, Small(Random) / 2 + 20, 0), {}});
        else if (Pick < 0.9f) S.Items.push_back({K::Brush, At, V(Small(Random) * 3, Small(Random) * 3, Small(Random)), {}});
        else if (Pick < 0.98f) S.Items.push_back({K::Mover, At, V(Small(Random), Small(Random), Small(Random)), V(Small(Random) * 2, Small(Random) * 2, Small(Random))});
        else S.Items.push_back({K::Box, At, V(Large(Random), Large(Random), Large(Random) / 4), {}});
    }
    return S;
}

FSceneDescription BoxScene(FVector Min, FVector Max, int Actors, uint32_t Seed, bool Clustered, float MinHalf,
                           float MaxHalf) {
    FSceneDescription S;
    S.Min = Min;
    S.Max = Max;
    std::mt19937 Random(Seed);
    std::uniform_real_distribution<float> Half(MinHalf, MaxHalf);
    std::vector<FVector> Centres;
    // The centres are drawn even when Clustered is false, so both modes use up the same random
    // numbers before the first actor.
    for (int I = 0; I < 8; ++I)
        Centres.push_back(V(std::uniform_real_distribution<float>(Min.X, Max.X)(Random),
                            std::uniform_real_distribution<float>(Min.Y, Max.Y)(Random),
                            std::uniform_real_distribution<float>(Min.Z, Max.Z)(Random)));
    for (int I = 0; I < Actors; ++I) {
        FVector At;
        if (Clustered) {
            // Deals the actors out to the eight centres in turn, so the clusters differ by one
            // actor at most.
            const FVector& C = Centres[I % Centres.size()];
            // The spread follows the level's width: 16000 units give a standard deviation of 400
            // in X and Y, and a quarter of that, 100, in Z.
            std::normal_distribution<float> Spread(0, (Max.X - Min.X) / 40);
            // Clusters stay within the level, as actors stay within its geometry.
            At = V(std::clamp(C.X + Spread(Random), Min.X, Max.X), std::clamp(C.Y + Spread(Random), Min.Y, Max.Y),
                   std::clamp(C.Z + Spread(Random) / 4, Min.Z, Max.Z));
        } else {
            At = V(std::uniform_real_distribution<float>(Min.X, Max.X)(Random),
                   std::uniform_real_distribution<float>(Min.Y, Max.Y)(Random),
                   std::uniform_real_distribution<float>(Min.Z, Max.Z)(Random));
        }
        S.Items.push_back({FSceneItem::EKind::Box, At, V(Half(Random), Half(Random), Half(Random)), {}});
    }
    return S;
}

FScene::FScene(const FSceneDescription& D) : Level({D.Min, D.Max}), Description(D) {
    for (const FSceneItem& Item : D.Items) {
        const FVector& S = Item.Size;
        AActor* A = nullptr;
        switch (Item.Kind) {
            case FSceneItem::EKind::Box: A = &Level.SpawnBox(Item.Location, S); break;
            case FSceneItem::EKind::Pawn: A = &Level.SpawnPawn(Item.Location, S.X, S.Y); break;
            case FSceneItem::EKind::Brush:
            case FSceneItem::EKind::Mover: {
                const bool Moves = Item.Kind == FSceneItem::EKind::Mover;
                // The box is given around the origin, from -S to S, since the location is passed
                // separately.
                A = &Level.SpawnBrush(Item.Location, {V(-S.X, -S.Y, -S.Z), S},
                                      Moves ? &AMover::PrivateStaticClass : &ABrush::PrivateStaticClass);
                // Sets fixed brushes apart from movers; FReference::Encroachment passes over
                // brushes without this flag.
                if (!Moves) A->PlacementFlags |= AActor::StaysInPlace;
            }
        }
        // Only pawns get this flag, and a moving brush can encroach on nothing that lacks it.
        if (Item.Kind == FSceneItem::EKind::Pawn) A->CollisionFlags |= AActor::Encroachable;
        // Must come before the push below, while Actors.size() is still the index this item's
        // actor is about to get.
        if (Item.Kind == FSceneItem::EKind::Pawn || Item.Kind == FSceneItem::EKind::Mover) Moving.push_back(Actors.size());
        Actors.push_back(A);
        Home.push_back(Item.Location);
    }
}
