/*
 * Turns an IBSP version 46 map, read from a plain file or from a zip archive, into a scene of
 * boxes, pawns, brushes and movers. For an archive, the central directory is read first, then one
 * member is unpacked, inflated if need be, and checked against its size and checksum. The map
 * bytes then pass through FMapReader, which must validate the header before it touches a lump, and
 * which adds items from the entity text and, if asked, from the world's brushes. Failures return
 * false with a message in Error, to which the outer functions add the path.
 */
#include "BspMap.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>

namespace {

// Neither a map nor an archive member this large is plausible; refusing them keeps a
// corrupt size field from asking a 32-bit process for gigabytes.
constexpr size_t MaxMapBytes = 256u << 20;

// Builds the number from single bytes, low byte first, so it works at any alignment and on any
// host byte order. The caller must have checked that the bytes are there. Bytes 34 12 give 0x1234.
uint32_t U16(const uint8_t* P) { return uint32_t(P[0]) | uint32_t(P[1]) << 8; }
uint32_t U32(const uint8_t* P) { return U16(P) | U16(P + 2) << 16; }
int32_t I32(const uint8_t* P) { return int32_t(U32(P)); }
// Copies the bits with memcpy, since reading the integer through a float pointer would break the
// aliasing rules. The result may be NaN or infinite; callers have to test for that.
float F32(const uint8_t* P) {
    const uint32_t Bits = U32(P);
    float F;
    std::memcpy(&F, &Bits, sizeof F);
    return F;
}

// ---- Inflate: canonical Huffman codes, the short ones through a table --------------------

constexpr int MaxCodeBits = 15;
// Nine bits give a table of 512 entries. Codes of 10 to 15 bits take the slower path in Decode.
constexpr int FastBits = 9;

// Count[L] is the number of codes of length L, and Symbol lists the used symbols in code order.
// Those two fix a canonical code completely; Fast is derived from them. The 288 slots fit the
// largest alphabet used here, the fixed literal code.
struct FHuffman {
    std::array<uint16_t, MaxCodeBits + 1> Count{};
    std::array<uint16_t, 288> Symbol{};
    // By the next FastBits bits of the stream: symbol << 4 | code length, or 0 for a
    // longer code, which is decoded a bit at a time.
    std::array<uint16_t, 1 << FastBits> Fast{};
};

// Codes are sent most significant bit first, so the table is indexed by the code reversed.
void BuildFastTable(FHuffman& H) {
    H.Fast.fill(0);
    // Code counts up within a length and is doubled on moving to the next, which is the canonical
    // numbering. With one code of length 1 and two of length 2, the codes are 0, then 10 and 11.
    int Code = 0, Index = 0;
    for (int L = 1; L <= FastBits; ++L, Code <<= 1)
        for (int N = 0; N < H.Count[L]; ++N, ++Code, ++Index) {
            int Reversed = 0;
            for (int B = 0; B < L; ++B) Reversed |= ((Code >> B) & 1) << (L - 1 - B);
            // A code shorter than FastBits fills each slot whose low bits match it, whatever
            // follows in the stream. Code 110 of length 3 reverses to 011, so slots 3, 11, 19 and
            // so on up to 507 get it, 64 in all. A filled entry is never 0, because its low four
            // bits hold a length of at least 1.
            for (int K = Reversed; K < (1 << FastBits); K += 1 << L) H.Fast[K] = uint16_t(H.Symbol[Index] << 4 | L);
        }
}

// Counts codes per length and orders the symbols by code. Returns 0 for a complete code,
// a positive number for an incomplete one, a negative one for an over-subscribed one.
int BuildHuffman(FHuffman& H, const uint8_t* Lengths, int N) {
    // Lengths must hold N values of at most MaxCodeBits, as they index Count directly. A length of
    // 0 means that the symbol is unused.
    H.Count.fill(0);
    for (int S = 0; S < N; ++S) ++H.Count[Lengths[S]];
    // With no symbols at all the tables are left unbuilt and the result is 0. On a fresh FHuffman,
    // Decode then finds no code and returns -1, so a stream that uses such a code is refused at
    // that point.
    if (H.Count[0] == N) return 0;
    // Left is how many codes of the current length are still free. Lengths 1, 2, 2 give 2 - 1 = 1,
    // then 2 - 2 = 0, a complete code. Three codes of length 1 give 2 - 3 = -1, more than the
    // length can hold.
    int Left = 1;
    for (int L = 1; L <= MaxCodeBits; ++L) {
        Left = Left * 2 - H.Count[L];
        if (Left < 0) return Left;
    }
    // Offset[L] is where the symbols of length L start in Symbol. Walking S upwards keeps symbols
    // of equal length in increasing order, which canonical codes require.
    std::array<uint16_t, MaxCodeBits + 1> Offset{};
    for (int L = 1; L < MaxCodeBits; ++L) Offset[L + 1] = uint16_t(Offset[L] + H.Count[L]);
    for (int S = 0; S < N; ++S)
        if (Lengths[S] != 0) H.Symbol[Offset[Lengths[S]]++] = uint16_t(S);
    // Must come after Symbol is filled, because the table copies its symbols from there. It is
    // built for incomplete codes too; the slots they leave open stay 0.
    BuildFastTable(H);
    return Left;
}

// Decodes a raw deflate stream into Out. It keeps pointers and references to the caller's input
// and output, so both must outlive it. Bits wait in Buffer, the next one lowest, and Held counts
// them. No block may take Out past Limit, so a small input can't expand without bound.
class FInflater {
public:
    FInflater(const uint8_t* Data, size_t Size, size_t Limit, std::vector<uint8_t>& Out)
        : Data(Data), Size(Size), Limit(Limit), Out(Out) {}

    // Runs block after block until one marked as the last has been decoded. Block type 3 is not
    // defined and fails. On failure Out keeps whatever was decoded so far. Input left over after
    // the last block is ignored.
    bool Run() {
        Out.clear();
        for (bool Last = false; !Last;) {
            Last = Bits(1) != 0;
            const uint32_t Type = Bits(2);
            const bool Ok = Type == 0 ? Stored() : Type == 1 ? Fixed() : Type == 2 ? Dynamic() : false;
            if (!Ok || Overrun) return false;
        }
        return true;
    }

private:
    const uint8_t* Data;
    size_t Size, Position = 0;
    size_t Limit;
    std::vector<uint8_t>& Out;
    uint32_t Buffer = 0;
    int Held = 0;
    // Zero bytes past the end, held so the table can look ahead. Using one of their bits
    // marks the stream bad; every loop checks that.
    int Padding = 0;
    bool Overrun = false;

    // Requests here are at most 13 bits, so Held stays at 20 or below and the 32-bit Buffer can't
    // overflow. Past the end of the input it adds zero bytes and counts them in Padding rather
    // than failing, since a lookahead may reach beyond the last real code.
    void Fill(int Need) {
        while (Held < Need) {
            uint32_t Byte = 0;
            if (Position < Size) Byte = Data[Position++];
            else ++Padding;
            Buffer |= Byte << Held;
            Held += 8;
        }
    }

    void Drop(int Count) {
        Buffer >>= Count;
        Held -= Count;
        // Padding bytes sit above the real ones, so fewer than Padding * 8 bits left means one of
        // their bits was used. With one padding byte and 10 bits held, dropping 2 is fine and
        // dropping 3 sets Overrun. The flag is not cleared again.
        if (Held < Padding * 8) Overrun = true;
    }

    // A Need of 0 gives 0 and takes nothing, which Codes relies on for lengths and distances that
    // have no extra bits.
    uint32_t Bits(int Need) {
        Fill(Need);
        const uint32_t Value = Buffer & ((1u << Need) - 1);
        Drop(Need);
        return Value;
    }

    // Returns the next symbol, or -1 when the bits match no code. The table lookup peeks at nine
    // bits but drops just the length of the code it found. On a miss nothing has been dropped, so
    // the slow path starts again at the code's first bit.
    int Decode(const FHuffman& H) {
        Fill(FastBits);
        if (const uint16_t Entry = H.Fast[Buffer & ((1u << FastBits) - 1)]) {
            Drop(Entry & 15);
            return Entry >> 4;
        }
        int Code = 0, First = 0, Index = 0;
        for (int L = 1; L <= MaxCodeBits; ++L) {
            Code |= int(Bits(1));
            const int Count = H.Count[L];
            // First is the first code of length L, and Index is the number of symbols with shorter
            // codes. With codes 0, 10 and 11, reading 1 then 1 gives Code 3, First 2 and Index 1,
            // hence Symbol[2].
            if (Code - Count < First) return H.Symbol[Index + (Code - First)];
            Index += Count;
            First = (First + Count) << 1;
            Code <<= 1;
        }
        return -1;
    }

    bool Stored() {
        // Back to the byte boundary: the whole bytes looked ahead go back to the input.
        if (Overrun) return false;
        // Held / 8 whole bytes are waiting, but the Padding ones never came from the input and
        // must not be given back. With 12 bits held and no padding, one byte goes back and the 4
        // bits left of the current byte are thrown away.
        Position -= size_t(Held / 8 - Padding);
        Buffer = 0;
        Held = Padding = 0;
        if (Size - Position < 4) return false;
        const uint32_t Length = U16(Data + Position), Check = U16(Data + Position + 2);
        Position += 4;
        // The second 16-bit field must be the complement of the length. The input and Limit checks
        // come before the insert, so nothing is copied from past the end of Data. A length of 0 is
        // valid and adds nothing.
        if ((Length ^ 0xFFFF) != Check || Size - Position < Length || Out.size() + Length > Limit) return false;
        Out.insert(Out.end(), Data + Position, Data + Position + Length);
        Position += Length;
        return true;
    }

    bool Fixed() {
        // Built once, on first use, then shared by all inflaters. Only 30 of the 32 possible 5-bit
        // distance codes are assigned, so the code is incomplete and the other two patterns decode
        // to -1. The result of BuildHuffman is therefore not tested here.
        static const auto FixedCodes = [] {
            std::array<uint8_t, 288 + 30> L{};
            for (int S = 0; S < 288; ++S) L[S] = S < 144 ? 8 : S < 256 ? 9 : S < 280 ? 7 : 8;
            for (int S = 0; S < 30; ++S) L[288 + S] = 5;
            std::pair<FHuffman, FHuffman> Built;
            BuildHuffman(Built.first, L.data(), 288);
            BuildHuffman(Built.second, L.data() + 288, 30);
            return Built;
        }();
        return Codes(FixedCodes.first, FixedCodes.second);
    }

    bool Dynamic() {
        // The three reads take their bits from the stream in this order, and separate initialisers
        // keep them in it.
        const int Literals = int(Bits(5)) + 257, Distances = int(Bits(5)) + 1, CodeCodes = int(Bits(4)) + 4;
        if (Literals > 286 || Distances > 30) return false;
        static const uint8_t Order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
        // Serves twice: first for the 19 lengths of the code that packs the lengths, then for the
        // real ones. LengthCode is built before the entries are overwritten. At most 286 + 30 =
        // 316 of the 320 entries are used.
        std::array<uint8_t, 320> Lengths{};
        for (int I = 0; I < CodeCodes; ++I) Lengths[Order[I]] = uint8_t(Bits(3));
        FHuffman LengthCode;
        if (BuildHuffman(LengthCode, Lengths.data(), 19) != 0) return false;
        // Literal and distance lengths form one sequence, because a repeat may run across from the
        // first set into the second. The checks inside stop the loop on padding bits.
        for (int I = 0; I < Literals + Distances;) {
            const int Symbol = Decode(LengthCode);
            if (Symbol < 0 || Overrun) return false;
            if (Symbol < 16) {
                Lengths[I++] = uint8_t(Symbol);
                continue;
            }
            uint8_t Repeated = 0;
            int Times;
            if (Symbol == 16) {
                // Symbol 16 repeats the length before it, so it can't come first. Symbols 17 and
                // 18 write runs of zeros, 3 to 10 and 11 to 138 of them.
                if (I == 0) return false;
                Repeated = Lengths[I - 1];
                Times = 3 + int(Bits(2));
            } else {
                Times = Symbol == 17 ? 3 + int(Bits(3)) : 11 + int(Bits(7));
            }
            // Without this test a run of up to 138 could write past the lengths the block
            // declared, and past the array.
            if (I + Times > Literals + Distances) return false;
            while (Times-- > 0) Lengths[I++] = Repeated;
        }
        // Symbol 256 ends a block. Without a code for it the block could not finish properly.
        if (Lengths[256] == 0) return false;
        // An incomplete code is allowed only when it holds a single symbol.
        FHuffman LiteralCode, DistanceCode;
        // Literals - Count[0] is the number of symbols in use. One symbol of length 1 leaves L
        // positive yet is accepted; two symbols of length 2 leave half the codes free and are
        // refused.
        const int L = BuildHuffman(LiteralCode, Lengths.data(), Literals);
        if (L < 0 || (L > 0 && Literals - LiteralCode.Count[0] != 1)) return false;
        const int D = BuildHuffman(DistanceCode, Lengths.data() + Literals, Distances);
        if (D < 0 || (D > 0 && Distances - DistanceCode.Count[0] != 1)) return false;
        return Codes(LiteralCode, DistanceCode);
    }

    // Decodes symbols up to the end-of-block mark: below 256 a plain byte, above it a length
    // followed by a distance back into Out. Symbol 266 becomes index 9, base 13 with one extra
    // bit, so a length of 13 or 14. Overrun is tested in each round, so zero padding can't keep
    // the loop going for ever.
    bool Codes(const FHuffman& LiteralCode, const FHuffman& DistanceCode) {
        static const uint16_t LengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
        static const uint8_t LengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
        static const uint16_t DistanceBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,
                                                  33,  49,  65,  97,  129, 193,  257,  385,  513,  769,
                                                  1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
        static const uint8_t DistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6,
                                                  6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
        for (;;) {
            int Symbol = Decode(LiteralCode);
            if (Symbol < 0 || Overrun) return false;
            if (Symbol < 256) {
                if (Out.size() >= Limit) return false;
                Out.push_back(uint8_t(Symbol));
                continue;
            }
            if (Symbol == 256) return true;
            Symbol -= 257;
            if (Symbol >= 29) return false;
            const size_t Length = LengthBase[Symbol] + Bits(LengthExtra[Symbol]);
            const int D = Decode(DistanceCode);
            if (D < 0 || D >= 30) return false;
            const size_t Distance = DistanceBase[D] + Bits(DistanceExtra[D]);
            // One test of Overrun covers the extra bits and the distance code read since the last
            // one. A distance larger than Out would point before its start. Earlier blocks count
            // as history, since Out is not emptied between blocks.
            if (Overrun || Distance > Out.size() || Out.size() + Length > Limit) return false;
            // Byte by byte: a copy may overlap what it writes (a run).
            const size_t At = Out.size();
            // The resize may move the storage, so both pointers are taken after it. With distance
            // 1 and length 5, each copied byte is the one just written, and the last byte is
            // repeated five times.
            Out.resize(At + Length);
            uint8_t* P = Out.data() + At;
            const uint8_t* From = P - Distance;
            for (size_t I = 0; I < Length; ++I) P[I] = From[I];
        }
    }
};

// Four bytes a step (slicing by four): Table[K][B] is the remainder of byte B followed by
// K zero bytes.
uint32_t Crc32(const std::vector<uint8_t>& Bytes) {
    // T[0] is the usual table for one byte, worked out bit by bit with the reflected polynomial.
    // The second loop extends each remainder by one more zero byte per level, so it needs T[0]
    // complete.
    static const auto Table = [] {
        std::array<std::array<uint32_t, 256>, 4> T{};
        for (uint32_t N = 0; N < 256; ++N) {
            uint32_t C = N;
            for (int K = 0; K < 8; ++K) C = C & 1 ? 0xEDB88320u ^ (C >> 1) : C >> 1;
            T[0][N] = C;
        }
        for (uint32_t N = 0; N < 256; ++N)
            for (int K = 1; K < 4; ++K) T[K][N] = (T[K - 1][N] >> 8) ^ T[0][T[K - 1][N] & 0xFF];
        return T;
    }();
    uint32_t C = 0xFFFFFFFFu;
    size_t I = 0;
    for (; I + 4 <= Bytes.size(); I += 4) {
        // U32 puts the first of the four bytes lowest. That byte has three more after it and so
        // uses Table[3], while the last uses Table[0]. The loop below takes the 0 to 3 bytes left
        // over. Empty input gives 0.
        C ^= U32(&Bytes[I]);
        C = Table[3][C & 0xFF] ^ Table[2][(C >> 8) & 0xFF] ^ Table[1][(C >> 16) & 0xFF] ^ Table[0][C >> 24];
    }
    for (; I < Bytes.size(); ++I) C = Table[0][(C ^ Bytes[I]) & 0xFF] ^ (C >> 8);
    return C ^ 0xFFFFFFFFu;
}

// ---- Zip archives: the central directory, then one member's local header and data --------

// Reads Size bytes at Offset; false when they are not all there.
using FRead = std::function<bool(size_t Offset, size_t Size, uint8_t* To)>;

// One central directory record. Packed and Unpacked are sizes in bytes, and Local is the offset of
// the member's local header in the archive.
struct FZipEntry {
    std::string Name;
    uint32_t Method, Crc, Packed, Unpacked, Local;
};

bool ReadCentralDirectory(const FRead& Read, size_t Total, std::vector<FZipEntry>& Entries, std::string& Error) {
    // The end record is the last 22 bytes, or comes before a comment of up to 65535 bytes.
    const size_t TailSize = std::min<size_t>(Total, 22 + 65535);
    std::vector<uint8_t> Tail(TailSize);
    if (TailSize < 22 || !Read(Total - TailSize, TailSize, Tail.data())) {
        Error = "not a zip archive (too short)";
        return false;
    }
    // Searches backwards from the last place where the record fits. The comment length must reach
    // exactly to the end of the archive, so a signature that merely occurs inside a comment is
    // normally passed over. When nothing matches, the final decrement wraps End to size_t(-1),
    // which the next test looks for.
    size_t End = TailSize - 22 + 1;
    while (End-- > 0)
        if (U32(&Tail[End]) == 0x06054b50 && End + 22 + U16(&Tail[End + 20]) == TailSize) break;
    if (End == size_t(-1)) {
        Error = "not a zip archive (no end of central directory)";
        return false;
    }
    const uint32_t Count = U16(&Tail[End + 10]), DirSize = U32(&Tail[End + 12]), DirOffset = U32(&Tail[End + 16]);
    // Written as a subtraction because DirOffset + DirSize could wrap in 32 bits. It also bounds
    // the allocation below by the size of the archive.
    if (DirOffset > Total || DirSize > Total - DirOffset) {
        Error = "truncated zip archive (central directory out of the file)";
        return false;
    }
    std::vector<uint8_t> Dir(DirSize);
    if (!Read(DirOffset, DirSize, Dir.data())) {
        Error = "truncated zip archive (central directory out of the file)";
        return false;
    }
    Entries.clear();
    size_t At = 0;
    for (uint32_t I = 0; I < Count; ++I) {
        // At never exceeds DirSize, so the difference can't wrap. The 46 fixed bytes must be
        // present before the name, extra and comment lengths are read from them; the test on Skip
        // then covers those variable parts.
        if (DirSize - At < 46 || U32(&Dir[At]) != 0x02014b50) {
            Error = "corrupt zip archive (central directory entry " + std::to_string(I) + ")";
            return false;
        }
        const uint8_t* E = &Dir[At];
        const size_t NameLength = U16(E + 28), Skip = 46 + NameLength + U16(E + 30) + U16(E + 32);
        if (DirSize - At < Skip) {
            Error = "corrupt zip archive (central directory entry " + std::to_string(I) + ")";
            return false;
        }
        if (U16(E + 8) & 1) {
            Error = "encrypted zip member";
            return false;
        }
        Entries.push_back({std::string(reinterpret_cast<const char*>(E + 46), NameLength), U16(E + 10), U32(E + 16),
                           U32(E + 20), U32(E + 24), U32(E + 42)});
        At += Skip;
    }
    return true;
}

bool ExtractEntry(const FRead& Read, size_t Total, const FZipEntry& Entry, std::vector<uint8_t>& Out,
                  std::string& Error) {
    const std::string Where = "zip member " + Entry.Name;
    uint8_t Local[30];
    // The order matters: the offset is checked before the read, and the signature is looked at
    // only once Local has been filled.
    if (Entry.Local > Total || Total - Entry.Local < 30 || !Read(Entry.Local, 30, Local) || U32(Local) != 0x04034b50) {
        Error = Where + ": no local header";
        return false;
    }
    // The name and extra lengths are taken from the local header, because its extra field may
    // differ in length from the one in the directory. Sizes, method and checksum come from the
    // directory entry.
    const size_t Start = size_t(Entry.Local) + 30 + U16(Local + 26) + U16(Local + 28);
    if (Start > Total || Entry.Packed > Total - Start) {
        Error = Where + ": truncated";
        return false;
    }
    // Method 0 is stored and 8 is deflate. The size is refused before any unpacking, as Unpacked
    // is also the limit given to the inflater.
    if (Entry.Unpacked > MaxMapBytes || (Entry.Method != 0 && Entry.Method != 8)) {
        Error = Where + (Entry.Unpacked > MaxMapBytes ? ": too large" : ": unsupported compression method");
        return false;
    }
    std::vector<uint8_t> Packed(Entry.Packed);
    if (!Read(Start, Packed.size(), Packed.data())) {
        Error = Where + ": truncated";
        return false;
    }
    if (Entry.Method == 0) Out = std::move(Packed);
    else if (!FInflater(Packed.data(), Packed.size(), Entry.Unpacked, Out).Run()) {
        Error = Where + ": corrupt compressed data";
        return false;
    }
    // Also catches a stored member whose two sizes differ, and a deflate stream that ends short of
    // its stated size.
    if (Out.size() != Entry.Unpacked || Crc32(Out) != Entry.Crc) {
        Error = Where + ": checksum or size mismatch";
        return false;
    }
    return true;
}

// The returned function keeps the pointer, not a copy, so Data must outlive it. A count of 0 skips
// memcpy, because an empty vector may pass a null destination.
FRead MemoryReader(const uint8_t* Data, size_t Size) {
    return [=](size_t Offset, size_t Count, uint8_t* To) {
        if (Offset > Size || Count > Size - Offset) return false;
        if (Count) std::memcpy(To, Data + Offset, Count);
        return true;
    };
}

// ---- The map: lumps, entities, and the scene they make -----------------------------------

enum ELump { Entities = 0, Shaders = 1, Planes = 2, Models = 7, Brushes = 8, BrushSides = 9, LumpCount = 17 };
// Bytes per record for the lumps that are read. 0 marks a lump that isn't used: its size is not
// checked and its Count stays 0. The entity text has records of one byte, so its Count is its
// length.
constexpr size_t RecordSize[LumpCount] = {1, 72, 16, 0, 0, 0, 0, 40, 12, 8, 0, 0, 0, 0, 0, 0, 0};
// Brush contents that stop a player: solid and player clip.
constexpr int32_t BlockingContents = 0x1 | 0x10000;

// Points into the map bytes, which must stay alive while the reader is in use. Count is in
// records, so a model lump of 120 bytes has a Count of 3.
struct FLump {
    const uint8_t* Data = nullptr;
    size_t Count = 0;
};

using FEntity = std::map<std::string, std::string>;

// The entity text: { "key" "value" ... } blocks, nothing else but white space.
bool ParseEntities(const std::string& Text, std::vector<FEntity>& Out, std::string& Error) {
    size_t At = 0;
    // A NUL counts as white space, so a terminator at the end of the lump is not taken for the
    // start of an entity.
    auto SkipSpace = [&] {
        while (At < Text.size() && (std::isspace(uint8_t(Text[At])) || Text[At] == '\0')) ++At;
    };
    // Takes everything up to the next quote, with no escapes, and leaves At just past it. On
    // failure At doesn't move, so the error message gives the place where the word should have
    // begun.
    auto Quoted = [&](std::string& Word) {
        if (At >= Text.size() || Text[At] != '"') return false;
        const size_t Close = Text.find('"', At + 1);
        if (Close == std::string::npos) return false;
        Word = Text.substr(At + 1, Close - At - 1);
        At = Close + 1;
        return true;
    };
    for (SkipSpace(); At < Text.size(); SkipSpace()) {
        if (Text[At] != '{') {
            Error = "entity text: expected '{' at byte " + std::to_string(At);
            return false;
        }
        ++At;
        FEntity Entity;
        for (SkipSpace(); At < Text.size() && Text[At] != '}'; SkipSpace()) {
            std::string Key, Value;
            if (!Quoted(Key) || (SkipSpace(), !Quoted(Value))) {
                Error = "entity text: expected a quoted key and value at byte " + std::to_string(At);
                return false;
            }
            // When a key is repeated in one entity, the last value wins.
            Entity[Key] = Value;
        }
        if (At >= Text.size()) {
            Error = "entity text: unterminated entity";
            return false;
        }
        ++At;
        Out.push_back(std::move(Entity));
    }
    return true;
}

bool Finite(const FVector& V) { return std::isfinite(V.X) && std::isfinite(V.Y) && std::isfinite(V.Z); }
FVector Scaled(const FVector& V, float S) { return {V.X * S, V.Y * S, V.Z * S, 0}; }

// Up to three numbers; missing ones are 0, as the game reads them.
bool ParseVector(const FEntity& E, const char* Key, FVector& Out) {
    // A missing key gives zeros and success, and "10 20" gives 10, 20, 0. It fails only when a
    // number that was read is infinite or NaN.
    Out = {0, 0, 0, 0};
    const auto Found = E.find(Key);
    if (Found == E.end()) return true;
    float F[3] = {0, 0, 0};
    std::sscanf(Found->second.c_str(), "%f %f %f", &F[0], &F[1], &F[2]);
    Out = {F[0], F[1], F[2], 0};
    return Finite(Out);
}

// Falls back to Default when the key is missing, when its text doesn't start with a number, or
// when the number isn't finite.
float Number(const FEntity& E, const char* Key, float Default) {
    const auto Found = E.find(Key);
    if (Found == E.end()) return Default;
    float F = Default;
    std::sscanf(Found->second.c_str(), "%f", &F);
    return std::isfinite(F) ? F : Default;
}

std::string ClassOf(const FEntity& E) {
    const auto Found = E.find("classname");
    return Found == E.end() ? std::string() : Found->second;
}

// Searching backwards from position 0 can match only at the start, so the rest of the string isn't
// scanned.
bool StartsWith(const std::string& S, const char* Prefix) { return S.rfind(Prefix, 0) == 0; }

bool IsPlayerStart(const std::string& C) {
    return C == "info_player_deathmatch" || C == "info_player_start" || StartsWith(C, "team_CTF_redplayer") ||
           StartsWith(C, "team_CTF_blueplayer") || StartsWith(C, "team_CTF_redspawn") ||
           StartsWith(C, "team_CTF_bluespawn");
}

bool IsPickup(const std::string& C) {
    return StartsWith(C, "item_") || StartsWith(C, "weapon_") || StartsWith(C, "ammo_") ||
           StartsWith(C, "holdable_") || (StartsWith(C, "team_CTF_") && C.size() > 4 && C.substr(C.size() - 4) == "flag");
}

// The travel of a door or button: along its angle, by its size in that direction less
// its lip. -1 means up, -2 down.
FVector DoorTravel(const FEntity& E, const FVector& Size, float DefaultLip) {
    // The special values are compared exactly, so -1 means up while any other angle, even -1.5, is
    // taken as degrees in the XY plane.
    const float Angle = Number(E, "angle", 0);
    FVector Dir{0, 0, 0, 0};
    if (Angle == -1) Dir.Z = 1;
    else if (Angle == -2) Dir.Z = -1;
    else {
        const float Radians = Angle * 3.14159265f / 180;
        Dir.X = std::cos(Radians);
        Dir.Y = std::sin(Radians);
    }
    // For a box 64 by 128 with angle 90 and lip 8, the direction is along Y and the travel is 128
    // - 8 = 120.
    const float Distance = std::fabs(Dir.X) * Size.X + std::fabs(Dir.Y) * Size.Y + std::fabs(Dir.Z) * Size.Z -
                           Number(E, "lip", DefaultLip);
    return {Dir.X * Distance, Dir.Y * Distance, Dir.Z * Distance, 0};
}

// A moving brush model: where it swings about and by how much, half its travel each way.
// Rotating models and trains turn or run in place.
bool MoverTravel(const std::string& C, const FEntity& E, const FVector& Size, FVector& Travel, bool& Centred) {
    // Returns false for a class that doesn't move, and Travel is then left unset. Centred tells
    // the caller that the stored position is already the middle of the motion, so Travel is the
    // swing to each side.
    Centred = false;
    if (C == "func_door") Travel = DoorTravel(E, Size, 8);
    else if (C == "func_button") Travel = DoorTravel(E, Size, 4);
    else if (C == "func_plat") Travel = {0, 0, -(E.count("height") ? Number(E, "height", 0) : Size.Z - Number(E, "lip", 8)), 0};
    else if (C == "func_bobbing") {
        // Bit 1 swings along X and bit 2 along Y; with neither, the swing is along Z. Height goes
        // to each side, hence Centred.
        const int Flags = int(Number(E, "spawnflags", 0));
        const float Height = Number(E, "height", 32);
        Travel = {Flags & 1 ? Height : 0, Flags & 2 ? Height : 0, Flags & 3 ? 0 : Height, 0};
        Centred = true;
    } else if (C == "func_rotating" || C == "func_pendulum" || C == "func_train") Travel = {0, 0, 0, 0};
    else return false;
    return true;
}

// Lumps must be filled by Header before Level, Entity or WorldBrushes may run, as those index the
// lumps without checking that they exist. Positions stay in map units until Add applies Scale. Out
// and Error belong to the caller, and a failure leaves the items added so far in Out.
struct FMapReader {
    std::array<FLump, LumpCount> Lumps;
    std::vector<FEntity> EntityList;
    float Scale;
    FSceneDescription& Out;
    std::string& Error;

    // Model must be below the model count; callers check it. Offset 0 gives the minimum corner and
    // 12 the maximum.
    FVector ModelVector(size_t Model, int Offset) const {
        const uint8_t* P = Lumps[Models].Data + Model * 40 + Offset;
        return {F32(P), F32(P + 4), F32(P + 8), 0};
    }

    bool Fail(const std::string& Message) {
        Error = Message;
        return false;
    }

    bool Add(FSceneItem::EKind Kind, const FVector& At, const FVector& Size, const FVector& Swing, const std::string& What) {
        const FSceneItem Item{Kind, Scaled(At, Scale), Scaled(Size, Scale), Scaled(Swing, Scale)};
        // Tested after scaling, since a finite coordinate can become infinite when multiplied by
        // Scale.
        if (!Finite(Item.Location) || !Finite(Item.Size) || !Finite(Item.Swing)) return Fail(What + ": coordinates out of range");
        Out.Items.push_back(Item);
        return true;
    }

    bool Header(const uint8_t* Data, size_t Size) {
        // The header is 8 bytes of magic and version, then 17 pairs of offset and length, 144
        // bytes in all. This size test lets the loop below read each pair unchecked.
        if (Size < 8 + 8 * LumpCount || std::memcmp(Data, "IBSP", 4) != 0) return Fail("not an IBSP map");
        if (I32(Data + 4) != 46) return Fail("IBSP version " + std::to_string(I32(Data + 4)) + ", not 46");
        for (int L = 0; L < LumpCount; ++L) {
            const uint32_t Offset = U32(Data + 8 + 8 * L), Length = U32(Data + 12 + 8 * L);
            if (Offset > Size || Length > Size - Offset) return Fail("truncated map (lump " + std::to_string(L) + ")");
            if (RecordSize[L] && Length % RecordSize[L] != 0) return Fail("corrupt map (lump " + std::to_string(L) + " size)");
            Lumps[L] = {Data + Offset, RecordSize[L] ? Length / RecordSize[L] : 0};
        }
        // Model 0 is the world itself; Level and WorldBrushes read it without a further check.
        if (Lumps[Models].Count == 0) return Fail("corrupt map (no world model)");
        return true;
    }

    bool Level() {
        const FVector Min = ModelVector(0, 0), Max = ModelVector(0, 12);
        Out.Min = Scaled(Min, Scale);
        Out.Max = Scaled(Max, Scale);
        // The comparison is negated so that a NaN, for which each comparison is false, is refused
        // as well.
        if (!Finite(Out.Min) || !Finite(Out.Max) || !(Min.X <= Max.X && Min.Y <= Max.Y && Min.Z <= Max.Z))
            return Fail("corrupt map (world bounds)");
        return true;
    }

    bool Entity(const FEntity& E, size_t Index) {
        const std::string C = ClassOf(E), What = "entity " + std::to_string(Index) + " (" + C + ")";
        FVector Origin;
        if (!ParseVector(E, "origin", Origin)) return Fail(What + ": bad origin");
        if (IsPlayerStart(C)) return Add(FSceneItem::EKind::Pawn, Origin, {15, 28, 0, 0}, {}, What);
        if (IsPickup(C)) return Add(FSceneItem::EKind::Box, Origin, {15, 15, 15, 0}, {}, What);
        const auto Model = E.find("model");
        // Entity 0 stands for the world, and a model value that doesn't begin with '*' names
        // something other than a model of this map. Both are skipped without an error.
        if (Index == 0 || Model == E.end() || Model->second.size() < 2 || Model->second[0] != '*') return true;
        char* End = nullptr;
        const unsigned long N = std::strtoul(Model->second.c_str() + 1, &End, 10);
        // Model 0 is refused because it is the world, not a part. Trailing text after the number
        // is refused too, so "*3x" fails.
        if (*End != '\0' || N == 0 || N >= Lumps[Models].Count) return Fail(What + ": no model " + Model->second);
        const FVector Min = ModelVector(N, 0), Max = ModelVector(N, 12);
        if (!Finite(Min) || !Finite(Max) || !(Min.X <= Max.X && Min.Y <= Max.Y && Min.Z <= Max.Z))
            return Fail(What + ": corrupt model bounds");
        const FVector Size{Max.X - Min.X, Max.Y - Min.Y, Max.Z - Min.Z, 0};
        const FVector Half = Scaled(Size, 0.5f);
        // Models with an origin brush are stored about their origin.
        const FVector Centre{Origin.X + (Min.X + Max.X) / 2, Origin.Y + (Min.Y + Max.Y) / 2,
                             Origin.Z + (Min.Z + Max.Z) / 2, 0};
        FVector Travel;
        bool Centred;
        // Triggers are placed as still brushes, and for them MoverTravel isn't called. Travel and
        // Centred may be unset in this branch, so neither is used in it.
        if (StartsWith(C, "trigger_") || !MoverTravel(C, E, Size, Travel, Centred))
            return Add(FSceneItem::EKind::Brush, Centre, Half, {}, What);
        // A door with a travel of 56 along X gets a swing of 28 and a home 28 further along X, so
        // swinging both ways covers exactly its stored place and its open place. A centred mover
        // keeps its place and its full swing.
        const FVector Swing = Centred ? Travel : Scaled(Travel, 0.5f);
        const FVector Home = Centred ? Centre : FVector{Centre.X + Swing.X, Centre.Y + Swing.Y, Centre.Z + Swing.Z, 0};
        return Add(FSceneItem::EKind::Mover, Home, Half, Swing, What);
    }

    // A brush's box is where its axial planes meet; the compiler writes them first, and
    // the tightest of each kind bounds the brush.
    bool WorldBrushes() {
        const uint8_t* World = Lumps[Models].Data;
        const uint32_t First = U32(World + 32), Count = U32(World + 36);
        // Checked by subtraction so that First + Count can't wrap, which the loop bound below
        // depends on.
        if (First > Lumps[Brushes].Count || Count > Lumps[Brushes].Count - First) return Fail("corrupt map (world brushes)");
        for (uint32_t B = First; B < First + Count; ++B) {
            const uint8_t* Brush = Lumps[Brushes].Data + size_t(B) * 12;
            const uint32_t Side = U32(Brush), Sides = U32(Brush + 4), Shader = U32(Brush + 8);
            const std::string What = "brush " + std::to_string(B);
            if (Shader >= Lumps[Shaders].Count || Side > Lumps[BrushSides].Count || Sides > Lumps[BrushSides].Count - Side)
                return Fail("corrupt map (" + What + ")");
            // The contents flags are the last four bytes of a 72-byte shader record. Brushes that
            // don't block are skipped before their planes are read, so bad planes in them raise no
            // error.
            if ((I32(Lumps[Shaders].Data + size_t(Shader) * 72 + 68) & BlockingContents) == 0) continue;
            float Low[3] = {-INFINITY, -INFINITY, -INFINITY}, High[3] = {INFINITY, INFINITY, INFINITY};
            for (uint32_t S = Side; S < Side + Sides; ++S) {
                const uint32_t Plane = U32(Lumps[BrushSides].Data + size_t(S) * 8);
                if (Plane >= Lumps[Planes].Count) return Fail("corrupt map (" + What + " plane)");
                const uint8_t* P = Lumps[Planes].Data + size_t(Plane) * 16;
                const float Normal[3] = {F32(P), F32(P + 4), F32(P + 8)}, Distance = F32(P + 12);
                for (int A = 0; A < 3; ++A) {
                    // A plane is axial when the other two parts of its normal are zero. Normal +X
                    // with distance 64 sets High to 64, and normal -X with distance -32 sets Low
                    // to 32, giving centre 48 and half-size 16. Slanted planes are ignored, so the
                    // box may be larger than the brush.
                    const bool Axial = Normal[(A + 1) % 3] == 0 && Normal[(A + 2) % 3] == 0;
                    if (Axial && Normal[A] == 1) High[A] = std::min(High[A], Distance);
                    if (Axial && Normal[A] == -1) Low[A] = std::max(Low[A], -Distance);
                }
            }
            for (int A = 0; A < 3; ++A)
                if (!(Low[A] <= High[A]) || !std::isfinite(Low[A]) || !std::isfinite(High[A]))
                    return Fail("corrupt map (" + What + " has no box)");
            const FVector Centre{(Low[0] + High[0]) / 2, (Low[1] + High[1]) / 2, (Low[2] + High[2]) / 2, 0};
            const FVector Half{(High[0] - Low[0]) / 2, (High[1] - Low[1]) / 2, (High[2] - Low[2]) / 2, 0};
            if (!Add(FSceneItem::EKind::Brush, Centre, Half, {}, What)) return false;
        }
        return true;
    }
};

bool ReadWholeFile(const std::string& Path, std::vector<uint8_t>& Bytes, std::string& Error) {
    std::ifstream In(Path, std::ios::binary | std::ios::ate);
    if (!In) {
        Error = "cannot open " + Path;
        return false;
    }
    // The file was opened at its end, so the position is its size. It must be rewound before the
    // read.
    const std::streamoff Size = In.tellg();
    if (Size < 0 || uint64_t(Size) > MaxMapBytes) {
        Error = Path + ": too large for a map";
        return false;
    }
    Bytes.resize(size_t(Size));
    In.seekg(0);
    if (!In.read(reinterpret_cast<char*>(Bytes.data()), Size)) {
        Error = "cannot read " + Path;
        return false;
    }
    return true;
}

// An archive is read piecemeal: its directory, then the one member asked for.
struct FArchive {
    // Read captures this and uses the stream, so the archive must not be moved or destroyed while
    // Read is in use.
    std::ifstream In;
    size_t Total = 0;
    FRead Read;

    std::vector<FZipEntry> Entries;

    // Opens the archive and reads its directory.
    bool Open(const std::string& Path, std::string& Error) {
        In.open(Path, std::ios::binary | std::ios::ate);
        if (!In) {
            Error = "cannot open " + Path;
            return false;
        }
        const std::streamoff Size = In.tellg();
        // Capped to 32 bits so that the size fits size_t in a 32-bit process, in keeping with the
        // 32-bit offsets in the directory.
        Total = Size > 0 ? size_t(std::min<uint64_t>(uint64_t(Size), UINT32_MAX)) : 0;
        Read = [this](size_t Offset, size_t Count, uint8_t* To) {
            // A failed read leaves the stream's error flags set, and without clearing them later
            // reads would fail too. Reading past the end is reported by the stream itself, as no
            // range is tested here.
            In.clear();
            In.seekg(std::streamoff(Offset));
            return bool(In.read(reinterpret_cast<char*>(To), std::streamsize(Count)));
        };
        if (ReadCentralDirectory(Read, Total, Entries, Error)) return true;
        Error = Path + ": " + Error;
        return false;
    }
};

bool IsMapEntry(const std::string& Name, std::string& MapName) {
    // Nine is the combined length of "maps/" and ".bsp", so a longer name has a map name in it.
    // "maps/arena.bsp" has 14 characters and yields the 5 after the slash, "arena". Names in
    // deeper folders are refused.
    if (Name.size() <= 9 || Name.rfind("maps/", 0) != 0 || Name.compare(Name.size() - 4, 4, ".bsp") != 0) return false;
    MapName = Name.substr(5, Name.size() - 9);
    return MapName.find('/') == std::string::npos;
}

bool EndsWith(const std::string& S, const char* Suffix) {
    const size_t N = std::strlen(Suffix);
    return S.size() >= N && S.compare(S.size() - N, N, Suffix) == 0;
}

}  // namespace

// Returns false for a corrupt or truncated stream, or one that would grow past Limit bytes. Out is
// emptied first.
bool Inflate(const uint8_t* Data, size_t Size, size_t Limit, std::vector<uint8_t>& Out) {
    return FInflater(Data, Size, Limit, Out).Run();
}

// Lists the names without opening the members, so a name here doesn't mean that its data can be
// read. Names is left alone on failure.
bool ListZipEntries(const uint8_t* Data, size_t Size, std::vector<std::string>& Names, std::string& Error) {
    std::vector<FZipEntry> Entries;
    if (!ReadCentralDirectory(MemoryReader(Data, Size), Size, Entries, Error)) return false;
    Names.clear();
    for (const FZipEntry& E : Entries) Names.push_back(E.Name);
    return true;
}

// Takes the first entry of that name and reads the directory anew at each call.
bool ReadZipEntry(const uint8_t* Data, size_t Size, const std::string& Name, std::vector<uint8_t>& Out,
                  std::string& Error) {
    std::vector<FZipEntry> Entries;
    const FRead Read = MemoryReader(Data, Size);
    if (!ReadCentralDirectory(Read, Size, Entries, Error)) return false;
    for (const FZipEntry& E : Entries)
        if (E.Name == Name) return ExtractEntry(Read, Size, E, Out, Error);
    Error = "no " + Name + " in the archive";
    return false;
}

bool ReadBspScene(const uint8_t* Data, size_t Size, const FBspOptions& Options, FSceneDescription& Out,
                  std::string& Error) {
    // Cleared first so that nothing from an earlier scene remains. Error isn't cleared on success,
    // so a caller that tests it must pass it in empty.
    Out = {};
    // Written as a negation so that a NaN scale is refused along with zero and negative ones.
    if (!(Options.Scale > 0) || !std::isfinite(Options.Scale)) {
        Error = "scale must be a positive number";
        return false;
    }
    FMapReader Reader{{}, {}, Options.Scale, Out, Error};
    if (!Reader.Header(Data, Size) || !Reader.Level()) return false;
    const FLump& Text = Reader.Lumps[Entities];
    if (!ParseEntities(std::string(reinterpret_cast<const char*>(Text.Data), Text.Count), Reader.EntityList, Error))
        return false;
    for (size_t I = 0; I < Reader.EntityList.size(); ++I)
        if (!Reader.Entity(Reader.EntityList[I], I)) return false;
    // World brushes are converted last, and only on request; without them their lumps get no more
    // than the checks in Header.
    return !Options.Brushes || Reader.WorldBrushes();
}

bool ListBspMaps(const std::string& Path, std::vector<std::string>& Names, std::string& Error) {
    FArchive Archive;
    if (!Archive.Open(Path, Error)) return false;
    Names.clear();
    std::string MapName;
    for (const FZipEntry& E : Archive.Entries)
        if (IsMapEntry(E.Name, MapName)) Names.push_back(MapName);
    return true;
}

bool LoadBspScene(const std::string& Path, const std::string& MapName, const FBspOptions& Options,
                  FSceneDescription& Out, std::string& Error) {
    std::vector<uint8_t> Bytes;
    std::string Where = Path;
    if (MapName.empty()) {
        // An archive may hold several maps, so one has to be named. Any other path without a map
        // name is read as a bare map.
        if (EndsWith(Path, ".pk3")) {
            Error = Path + ": an archive needs a map name";
            return false;
        }
        if (!ReadWholeFile(Path, Bytes, Error)) return false;
    } else {
        FArchive Archive;
        if (!Archive.Open(Path, Error)) return false;
        const std::string Member = "maps/" + MapName + ".bsp";
        Where = Path + ":" + Member;
        // Points into Archive.Entries, so it is used before Archive goes out of scope. The loop
        // doesn't stop at a match, so the last entry with the name is taken.
        const FZipEntry* Found = nullptr;
        for (const FZipEntry& E : Archive.Entries)
            if (E.Name == Member) Found = &E;
        if (!Found) {
            Error = Path + ": no map " + MapName;
            return false;
        }
        if (!ExtractEntry(Archive.Read, Archive.Total, *Found, Bytes, Error)) {
            Error = Path + ": " + Error;
            return false;
        }
    }
    if (!ReadBspScene(Bytes.data(), Bytes.size(), Options, Out, Error)) {
        Error = Where + ": " + Error;
        return false;
    }
    return true;
}
