// The map reader on small hand-built maps and archives, on damaged ones, and on the
// fifty installed levels.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "BspMap.h"

namespace {

using Bytes = std::vector<uint8_t>;
using K = FSceneItem::EKind;

// Appends the value low byte first, whatever the host's byte order: 46 becomes 2e 00 00 00.
void Put32(Bytes& B, uint32_t V) {
    for (int I = 0; I < 4; ++I) B.push_back(uint8_t(V >> (8 * I)));
}
// Copies the bit pattern instead of converting the value, so the NAN and INFINITY that some damage
// cases put into a model reach the map bytes as they are.
void PutFloat(Bytes& B, float F) {
    uint32_t V;
    std::memcpy(&V, &F, 4);
    Put32(B, V);
}

// A map assembled lump by lump; each test damages what it needs to.
struct FMapBuilder {
    // Five of these seven entities become items, in this order; worldspawn and the light give
    // none. A "*N" model refers to entry N of Models, so the two lists must change together.
    std::string Entities =
        "{\n\"classname\" \"worldspawn\"\n}\n"
        "{ \"classname\" \"info_player_deathmatch\" \"origin\" \"100 200 24\" }\n"
        "{ \"classname\" \"weapon_rocketlauncher\" \"origin\" \"-50 0 8\" }\n"
        "{ \"classname\" \"func_door\" \"model\" \"*1\" \"angle\" \"90\" \"lip\" \"8\" }\n"
        "{ \"classname\" \"trigger_hurt\" \"model\" \"*2\" }\n"
        "{ \"classname\" \"func_bobbing\" \"model\" \"*3\" \"spawnflags\" \"1\" \"height\" \"40\" \"origin\" \"10 0 0\" }\n"
        "{ \"classname\" \"light\" \"origin\" \"0 0 0\" }\n";
    // Build writes this as a 40-byte record: six floats, two zero words, then the brush range.
    struct FModel {
        float Min[3], Max[3];
        uint32_t FirstBrush, Brushes;
    };
    // Model 0 is the world: its bounds become the scene's, and its range covers both brushes.
    // Model 1 belongs to the door, 2 to the trigger and 3 to the bobbing entity, so dropping the
    // last entry leaves "*3" without a model.
    std::vector<FModel> Models = {{{-1000, -800, -200}, {1000, 800, 600}, 0, 2},
                                  {{0, 0, 0}, {64, 128, 96}, 0, 0},
                                  {{-10, -10, -10}, {10, 10, 10}, 0, 0},
                                  {{-16, -16, -16}, {16, 16, 16}, 0, 0}};
    // Shader 0 is solid, shader 1 water.
    std::vector<int32_t> Contents = {1, 32};
    // Brush 0: the box (-64, -32, 0)-(64, 32, 16), its six axial planes and one bevel;
    // brush 1: water, which nothing collides with.
    std::vector<std::array<float, 4>> Planes = {{-1, 0, 0, 64}, {1, 0, 0, 64},  {0, -1, 0, 32}, {0, 1, 0, 32},
                                                {0, 0, -1, 0},  {0, 0, 1, 16},  {0.6f, 0.8f, 0, 40}};
    // First side, number of sides, shader. Brush 1 reuses the first six sides of brush 0, so its
    // shader alone keeps it out of the scene.
    std::vector<std::array<uint32_t, 3>> Brushes = {{0, 7, 0}, {0, 6, 1}};
    // The plane index of each side. The planes are numbered 0 to 6, so a 7 here points just past
    // them.
    std::vector<uint32_t> SidePlanes = {0, 1, 2, 3, 4, 5, 6};
    uint32_t Version = 46;

    // Fills every lump before writing the header, because the directory stands ahead of the lumps
    // and needs their sizes. Lumps that no field feeds stay empty but still get a directory entry,
    // so the count is 17 whatever a test changes.
    Bytes Build() const {
        std::vector<Bytes> Lumps(17);
        Lumps[0].assign(Entities.begin(), Entities.end());
        // The entity text ends in a zero byte, which the lump's size includes.
        Lumps[0].push_back(0);
        for (int32_t C : Contents) {
            // The new bytes are zero; the contents flags follow them as the last four bytes of a
            // 72-byte shader record.
            Lumps[1].resize(Lumps[1].size() + 68);
            Put32(Lumps[1], uint32_t(C));
        }
        for (const auto& P : Planes)
            for (float F : P) PutFloat(Lumps[2], F);
        for (const FModel& M : Models) {
            for (float F : M.Min) PutFloat(Lumps[7], F);
            for (float F : M.Max) PutFloat(Lumps[7], F);
            for (uint32_t V : {0u, 0u, M.FirstBrush, M.Brushes}) Put32(Lumps[7], V);
        }
        for (const auto& B : Brushes)
            for (uint32_t V : B) Put32(Lumps[8], V);
        // A side record is two words; the plane index comes first and the second is left zero.
        for (uint32_t P : SidePlanes) Put32(Lumps[9], P), Put32(Lumps[9], 0);
        Bytes Out = {'I', 'B', 'S', 'P'};
        Put32(Out, Version);
        // The magic and version take 8 bytes and the directory 17 * 8 = 136, so the first lump
        // starts at byte 144. A map cut to 100 bytes therefore ends inside the directory.
        uint32_t Offset = 8 + 17 * 8;
        // The commas fix the order: the offset is written before it moves on by this lump's size.
        for (const Bytes& L : Lumps) Put32(Out, Offset), Put32(Out, uint32_t(L.size())), Offset += uint32_t(L.size());
        for (const Bytes& L : Lumps) Out.insert(Out.end(), L.begin(), L.end());
        return Out;
    }
};

// Passes a scale of 1 unless told otherwise, so that expected values can be given in map units;
// the reader's own default is 2.5.
bool Read(const Bytes& Map, FSceneDescription& Scene, std::string& Error, bool Brushes = false, float Scale = 1) {
    return ReadBspScene(Map.data(), Map.size(), {Brushes, Scale}, Scene, Error);
}

// Compares with gtest's tolerance of four units in the last place, so products that round
// differently still match.
void ExpectVector(const FVector& V, float X, float Y, float Z) {
    EXPECT_FLOAT_EQ(V.X, X);
    EXPECT_FLOAT_EQ(V.Y, Y);
    EXPECT_FLOAT_EQ(V.Z, Z);
}

// The indices below rely on the order of the items: entities as they stand in the text, then the
// world's brushes.
TEST(BspMap, EntitiesBecomeActorsAndBrushesBoxes) {
    FSceneDescription S;
    std::string Error;
    ASSERT_TRUE(Read(FMapBuilder().Build(), S, Error, true)) << Error;
    ExpectVector(S.Min, -1000, -800, -200);
    ExpectVector(S.Max, 1000, 800, 600);
    ASSERT_EQ(S.Items.size(), 6u);  // the light has no collision; the water brush neither
    EXPECT_EQ(S.Items[0].Kind, K::Pawn);
    ExpectVector(S.Items[0].Location, 100, 200, 24);
    ExpectVector(S.Items[0].Size, 15, 28, 0);
    EXPECT_EQ(S.Items[1].Kind, K::Box);
    ExpectVector(S.Items[1].Size, 15, 15, 15);
    // The door opens 128 - 8 units along +Y and swings about the middle of its travel.
    EXPECT_EQ(S.Items[2].Kind, K::Mover);
    // Sizes are half extents: model 1 spans 64 by 128 by 96, giving 32, 64, 48. Its travel of 128
    // - 8 = 120 becomes a swing of 60 to either side, so the centre moves from 64 to 124.
    ExpectVector(S.Items[2].Size, 32, 64, 48);
    EXPECT_NEAR(S.Items[2].Swing.Y, 60, 1e-3);
    EXPECT_NEAR(S.Items[2].Swing.X, 0, 1e-3);
    EXPECT_NEAR(S.Items[2].Location.Y, 64 + 60, 1e-3);
    EXPECT_EQ(S.Items[3].Kind, K::Brush);
    // The trigger uses model 2, which runs from -10 to 10 on each axis, so half its extent is 10.
    ExpectVector(S.Items[3].Size, 10, 10, 10);
    // The bobbing model sits about its origin and bobs along X by its height.
    EXPECT_EQ(S.Items[4].Kind, K::Mover);
    ExpectVector(S.Items[4].Location, 10, 0, 0);
    ExpectVector(S.Items[4].Swing, 40, 0, 0);
    // The world brush: its box from the axial planes, the bevel ignored.
    EXPECT_EQ(S.Items[5].Kind, K::Brush);
    // Planes 4 and 5 bound z to 0 and 16, which puts the centre at 8 with a half height of 8.
    ExpectVector(S.Items[5].Location, 0, 0, 8);
    ExpectVector(S.Items[5].Size, 64, 32, 8);

    // The same map without world brushes loses just the last item.
    FSceneDescription Without;
    ASSERT_TRUE(Read(FMapBuilder().Build(), Without, Error, false));
    EXPECT_EQ(Without.Items.size(), 5u);
}

// Reads one map at two scales and compares item by item. The pawn and the weapon take part too, so
// sizes that come from no model must also grow with the scale.
TEST(BspMap, ScaleScalesEverything) {
    FSceneDescription One, Three;
    std::string Error;
    ASSERT_TRUE(Read(FMapBuilder().Build(), One, Error, true, 1));
    ASSERT_TRUE(Read(FMapBuilder().Build(), Three, Error, true, 3));
    ExpectVector(Three.Max, 3000, 2400, 1800);
    // Must stop the test on a mismatch, since the loop indexes both lists by the length of one.
    ASSERT_EQ(One.Items.size(), Three.Items.size());
    for (size_t I = 0; I < One.Items.size(); ++I) {
        ExpectVector(Three.Items[I].Location, 3 * One.Items[I].Location.X, 3 * One.Items[I].Location.Y,
                     3 * One.Items[I].Location.Z);
        ExpectVector(Three.Items[I].Size, 3 * One.Items[I].Size.X, 3 * One.Items[I].Size.Y, 3 * One.Items[I].Size.Z);
        ExpectVector(Three.Items[I].Swing, 3 * One.Items[I].Swing.X, 3 * One.Items[I].Swing.Y, 3 * One.Items[I].Swing.Z);
    }
    // A scale must be finite and above zero; the reader has to refuse these rather than return a
    // collapsed, mirrored or non-finite scene.
    for (float Bad : {0.f, -1.f, NAN, INFINITY}) EXPECT_FALSE(Read(FMapBuilder().Build(), One, Error, false, Bad));
    // Pinned here because Read passes its own scale and so never shows the default.
    EXPECT_EQ(FBspOptions().Scale, 2.5f);
}

// Each case spoils one thing in a map that otherwise loads, and the reader must fail with a
// message naming it. Checking the text matters: a refusal for some unrelated reason would
// otherwise pass.
TEST(BspMap, DamagedMapsAreRefusedWithAReason) {
    struct FCase {
        const char* Name;
        // Either patches the built bytes or changes the builder and builds again. Directory entry
        // N starts at byte 8 + 8 * N with the offset, then the size. So byte 8 + 7 * 8 + 3 is the
        // top byte of lump 7's offset, and byte 12 + 2 * 8 the low byte of lump 2's size: seven
        // planes of 16 bytes make 112, and 111 is no whole number of records.
        void (*Damage)(FMapBuilder&, Bytes&);
        const char* Message;
    } Cases[] = {
        {"empty", [](FMapBuilder&, Bytes& B) { B.clear(); }, "not an IBSP map"},
        {"header cut", [](FMapBuilder&, Bytes& B) { B.resize(100); }, "not an IBSP map"},
        {"magic", [](FMapBuilder&, Bytes& B) { B[0] = 'X'; }, "not an IBSP map"},
        {"version", [](FMapBuilder& M, Bytes& B) { M.Version = 47, B = M.Build(); }, "version 47"},
        {"body cut", [](FMapBuilder&, Bytes& B) { B.resize(B.size() - 5); }, "truncated map (lump"},
        {"lump beyond file", [](FMapBuilder&, Bytes& B) { B[8 + 7 * 8 + 3] = 0x7f; }, "truncated map (lump 7)"},
        {"partial record", [](FMapBuilder&, Bytes& B) { B[12 + 2 * 8] -= 1; }, "lump 2 size"},
        {"no world", [](FMapBuilder& M, Bytes& B) { M.Models.clear(), B = M.Build(); }, "no world model"},
        {"world inside out", [](FMapBuilder& M, Bytes& B) { M.Models[0].Min[2] = 700, B = M.Build(); }, "world bounds"},
        {"world not finite", [](FMapBuilder& M, Bytes& B) { M.Models[0].Max[0] = NAN, B = M.Build(); }, "world bounds"},
        {"model missing", [](FMapBuilder& M, Bytes& B) { M.Models.pop_back(), B = M.Build(); }, "no model *3"},
        {"model name", [](FMapBuilder& M, Bytes& B) { M.Entities += "{ \"classname\" \"func_door\" \"model\" \"*1x\" }"; B = M.Build(); }, "no model *1x"},
        {"model bounds", [](FMapBuilder& M, Bytes& B) { M.Models[1].Max[1] = -INFINITY, B = M.Build(); }, "corrupt model bounds"},
        {"origin", [](FMapBuilder& M, Bytes& B) { M.Entities += "{ \"classname\" \"ammo_cells\" \"origin\" \"nan 0 0\" }"; B = M.Build(); }, "bad origin"},
        {"origin too far", [](FMapBuilder& M, Bytes& B) { M.Entities += "{ \"classname\" \"ammo_cells\" \"origin\" \"3e38 0 0\" }"; B = M.Build(); }, "out of range"},
        {"unbalanced", [](FMapBuilder& M, Bytes& B) { M.Entities += "{ \"classname\" \"x\""; B = M.Build(); }, "unterminated entity"},
        {"open quote", [](FMapBuilder& M, Bytes& B) { M.Entities += "{ \"classname"; B = M.Build(); }, "quoted key"},
        {"stray text", [](FMapBuilder& M, Bytes& B) { M.Entities += "classname"; B = M.Build(); }, "expected '{'"},
        {"world brushes", [](FMapBuilder& M, Bytes& B) { M.Models[0].Brushes = 3, B = M.Build(); }, "world brushes"},
        {"brush sides", [](FMapBuilder& M, Bytes& B) { M.Brushes[0][1] = 8, B = M.Build(); }, "(brush 0)"},
        {"brush shader", [](FMapBuilder& M, Bytes& B) { M.Brushes[0][2] = 2, B = M.Build(); }, "(brush 0)"},
        {"side plane", [](FMapBuilder& M, Bytes& B) { M.SidePlanes[3] = 7, B = M.Build(); }, "brush 0 plane"},
        {"open brush", [](FMapBuilder& M, Bytes& B) { M.Brushes[0] = {0, 5, 0}, B = M.Build(); }, "brush 0 has no box"},
        {"empty brush", [](FMapBuilder& M, Bytes& B) { M.Planes[1][3] = -100, B = M.Build(); }, "brush 0 has no box"},
    };
    for (const FCase& C : Cases) {
        // A fresh builder and image for each case, so no damage carries over to the next.
        FMapBuilder M;
        Bytes B = M.Build();
        C.Damage(M, B);
        FSceneDescription S;
        std::string Error;
        // Brushes are requested so that the brush cases are reached. The scale of 10 serves
        // "origin too far": 3e38 still fits a float, whose limit is about 3.4e38, but ten times it
        // does not.
        EXPECT_FALSE(Read(B, S, Error, true, 10)) << C.Name;
        EXPECT_NE(Error.find(C.Message), std::string::npos) << C.Name << ": " << Error;
    }
}

// ---- Archives ------------------------------------------------------------------------------

uint32_t Crc(const Bytes& B) {
    // The CRC-32 that zip uses, one bit at a time: low bit first, starting from all ones and
    // inverted at the end.
    uint32_t C = 0xFFFFFFFFu;
    for (uint8_t Byte : B) {
        C ^= Byte;
        // This K is a counter that hides the alias K for the scene's item kinds within the loop.
        for (int K = 0; K < 8; ++K) C = C & 1 ? 0xEDB88320u ^ (C >> 1) : C >> 1;
    }
    return ~C;
}

// Keeps the low 16 bits, low byte first; anything above them is dropped.
void Put16(Bytes& B, uint32_t V) { B.push_back(uint8_t(V)), B.push_back(uint8_t(V >> 8)); }

// Stored and Content are separate because nothing here compresses: the caller supplies both. The
// headers take checksum and full size from Content, so a test can make an archive whose claims
// disagree with its data.
struct FMember {
    std::string Name;
    Bytes Stored;  // the bytes as they lie in the archive
    // Zip's method number: 0 for stored bytes, 8 for deflate. The tests use 12 as one the reader
    // does not support.
    uint16_t Method;
    Bytes Content;
};

// Builds the archive in one pass: each member's local header and data go to Out while its central
// record gathers in Dir, which is appended after the last member and followed by the end record.
Bytes Zip(const std::vector<FMember>& Members) {
    Bytes Out, Dir;
    for (const FMember& M : Members) {
        // Taken before the header is written, since the central record must point at the start of
        // the local header.
        const uint32_t Local = uint32_t(Out.size());
        // The two headers share most of their fields, so one body writes both; the central one has
        // an extra version field in front and more fields before the name.
        for (Bytes* B : {&Out, &Dir}) {
            const bool Central = B == &Dir;
            Put32(*B, Central ? 0x02014b50 : 0x04034b50);
            if (Central) Put16(*B, 20);
            // Version needed, flags, method, then time and date, both left zero.
            for (uint32_t V : {20u, 0u, uint32_t(M.Method), 0u, 0u}) Put16(*B, V);
            for (uint32_t V : {Crc(M.Content), uint32_t(M.Stored.size()), uint32_t(M.Content.size())}) Put32(*B, V);
            Put16(*B, uint32_t(M.Name.size()));
            Put16(*B, 0);
            if (Central) {
                for (int I = 0; I < 3; ++I) Put16(*B, 0);  // comment length, disk, internal attributes
                Put32(*B, 0);
                Put32(*B, Local);
            }
            B->insert(B->end(), M.Name.begin(), M.Name.end());
        }
        Out.insert(Out.end(), M.Stored.begin(), M.Stored.end());
    }
    // The end record gives the directory's position from the start of the archive, so it is noted
    // before Dir is appended.
    const uint32_t DirOffset = uint32_t(Out.size());
    Out.insert(Out.end(), Dir.begin(), Dir.end());
    Put32(Out, 0x06054b50);
    for (uint32_t V : {0u, 0u, uint32_t(Members.size()), uint32_t(Members.size())}) Put16(Out, V);
    Put32(Out, uint32_t(Dir.size()));
    Put32(Out, DirOffset);
    // An empty comment, whose length is the last field of the 22-byte end record. Losing a single
    // byte leaves no complete record to find.
    Put16(Out, 0);
    return Out;
}

// "hello hello hello hello", deflated with the fixed code.
const Bytes HelloDeflated = {0xcb, 0x48, 0xcd, 0xc9, 0xc9, 0x57, 0xc8, 0x40, 0x27, 0x01};
const std::string Hello = "hello hello hello hello";

TEST(BspMap, ArchivesGiveTheirMembers) {
    const Bytes Map = FMapBuilder().Build();
    // One member is stored and one deflated, so both ways of reading are covered.
    const Bytes Archive = Zip({{"maps/tiny.bsp", Map, 0, Map},
                               {"readme.txt", HelloDeflated, 8, Bytes(Hello.begin(), Hello.end())}});
    std::vector<std::string> Names;
    std::string Error;
    ASSERT_TRUE(ListZipEntries(Archive.data(), Archive.size(), Names, Error)) << Error;
    EXPECT_EQ(Names, (std::vector<std::string>{"maps/tiny.bsp", "readme.txt"}));
    Bytes Out;
    ASSERT_TRUE(ReadZipEntry(Archive.data(), Archive.size(), "maps/tiny.bsp", Out, Error)) << Error;
    EXPECT_EQ(Out, Map);
    ASSERT_TRUE(ReadZipEntry(Archive.data(), Archive.size(), "readme.txt", Out, Error)) << Error;
    EXPECT_EQ(std::string(Out.begin(), Out.end()), Hello);
    EXPECT_FALSE(ReadZipEntry(Archive.data(), Archive.size(), "maps/other.bsp", Out, Error));
    EXPECT_EQ(Error, "no maps/other.bsp in the archive");

    // Through a file, as the demo opens it.
    const auto Path = std::filesystem::temp_directory_path() / ("bsp_test_" + std::to_string(getpid()) + ".pk3");
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // next line opens it.
    std::ofstream(Path, std::ios::binary).write(reinterpret_cast<const char*>(Archive.data()), std::streamsize(Archive.size()));
    ASSERT_TRUE(ListBspMaps(Path.string(), Names, Error)) << Error;
    // Map names come without folder and extension, and the text file is not listed.
    EXPECT_EQ(Names, std::vector<std::string>{"tiny"});
    FSceneDescription S;
    ASSERT_TRUE(LoadBspScene(Path.string(), "tiny", {}, S, Error)) << Error;
    // Default options leave the world brush out: five items, not six.
    EXPECT_EQ(S.Items.size(), 5u);
    EXPECT_FALSE(LoadBspScene(Path.string(), "other", {}, S, Error));
    EXPECT_NE(Error.find("no map other"), std::string::npos) << Error;
    // An archive needs a map name even when it holds a single map.
    EXPECT_FALSE(LoadBspScene(Path.string(), "", {}, S, Error));
    EXPECT_NE(Error.find("needs a map name"), std::string::npos) << Error;
    std::filesystem::remove(Path);
    // The file is gone by now, so this reaches the failure to open it.
    EXPECT_FALSE(LoadBspScene(Path.string(), "tiny", {}, S, Error));
    EXPECT_EQ(Error, "cannot open " + Path.string());
}

// Most cases alter either the archive's bytes or what its headers claim about the data; the rest
// feed the decoder a broken stream.
TEST(BspMap, DamagedArchivesAreRefusedWithAReason) {
    const Bytes Content(Hello.begin(), Hello.end());
    const Bytes Good = Zip({{"a.txt", HelloDeflated, 8, Content}});
    Bytes Altered = Content;
    // Turns "hello" into "helmo" at the start: the length stays right, so only the checksum can
    // tell.
    Altered[3] ^= 1;
    // "Cut before the directory" keeps the end record but drops 40 leading bytes, so the recorded
    // offset of 45 plus 51 bytes of directory overruns the 78 that remain. In the raw streams,
    // 0x07 marks a last block of type 3, which deflate reserves, and a stored block must follow
    // its length with the complement, not with 3 again.
    struct FCase {
        const char* Name;
        Bytes Archive;
        const char* Message;
    } Cases[] = {
        {"empty", {}, "too short"},
        {"no end record", Bytes(Good.begin(), Good.end() - 1), "no end of central directory"},
        {"cut before the directory", Bytes(Good.begin() + 40, Good.end()), "central directory out of the file"},
        {"wrong checksum", Zip({{"a.txt", HelloDeflated, 8, Altered}}), "checksum or size"},
        {"longer than claimed", Zip({{"a.txt", HelloDeflated, 8, Bytes(Content.begin(), Content.end() - 1)}}), "corrupt compressed data"},
        {"method", Zip({{"a.txt", HelloDeflated, 12, Content}}), "unsupported compression method"},
        {"cut stream", Zip({{"a.txt", Bytes(HelloDeflated.begin(), HelloDeflated.end() - 2), 8, Content}}), "corrupt compressed data"},
        {"reserved block type", Zip({{"a.txt", {0x07, 0, 0}, 8, Content}}), "corrupt compressed data"},
        {"stored length check", Zip({{"a.txt", {0x01, 3, 0, 3, 0, 'a', 'b', 'c'}, 8, Content}}), "corrupt compressed data"},
    };
    for (const FCase& C : Cases) {
        Bytes Out;
        std::string Error;
        EXPECT_FALSE(ReadZipEntry(C.Archive.data(), C.Archive.size(), "a.txt", Out, Error)) << C.Name;
        EXPECT_NE(Error.find(C.Message), std::string::npos) << C.Name << ": " << Error;
    }
    // A stream longer than its member claims stops at the claim.
    Bytes Out;
    // The stream yields 23 bytes and the limit is 22.
    EXPECT_FALSE(Inflate(HelloDeflated.data(), HelloDeflated.size(), Hello.size() - 1, Out));
    // With the exact size the same stream passes, so the limit alone caused the refusal above.
    EXPECT_TRUE(Inflate(HelloDeflated.data(), HelloDeflated.size(), Hello.size(), Out));
}

// ---- The installed levels --------------------------------------------------------------------

const char* const InstalledMaps = "/usr/share/games/openarena/baseoa/pak1-maps.pk3";

// Runs the reader over real levels with world brushes included, and is skipped where the archive
// is absent.
TEST(BspMap, InstalledLevelsAllLoad) {
    if (!std::filesystem::exists(InstalledMaps)) GTEST_SKIP() << "tools/setup.sh installs " << InstalledMaps;
    std::vector<std::string> Names;
    std::string Error;
    ASSERT_TRUE(ListBspMaps(InstalledMaps, Names, Error)) << Error;
    // Guards the loop below, which would pass without checking anything if the list were empty.
    ASSERT_EQ(Names.size(), 50u);
    for (const std::string& Name : Names) {
        FSceneDescription S;
        ASSERT_TRUE(LoadBspScene(InstalledMaps, Name, {true, 1}, S, Error)) << Error;
        // Indexed by the kind's numeric value, so a kind valued 4 or more would need a larger
        // array.
        size_t Kinds[4] = {};
        for (const FSceneItem& Item : S.Items) {
            ++Kinds[size_t(Item.Kind)];
            for (float Coordinate : {Item.Location.X, Item.Location.Y, Item.Location.Z}) EXPECT_TRUE(std::isfinite(Coordinate));
        }
        // Lower bounds that catch a level read only in part. Movers are counted but have no
        // minimum, so a level without them passes.
        EXPECT_GT(Kinds[size_t(K::Pawn)], 0u) << Name;
        EXPECT_GT(Kinds[size_t(K::Box)], 20u) << Name;
        EXPECT_GT(Kinds[size_t(K::Brush)], 30u) << Name;
    }
}

}  // namespace
