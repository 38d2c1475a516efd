// Stand-in Core module: allocator, log devices, assertions, guard data, arrays, the
// per-frame memory stack, the object table and the name table.
#include "engine/Core.h"

#include <malloc.h>

#include <algorithm>
#include <cstdarg>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <new>

namespace {

std::vector<FAllocationRecord>& AllocationLog() {
    static std::vector<FAllocationRecord> Log;
    return Log;
}
int PendingFailures = 0;

// Built on operator new so that blocks freed through the sized operator delete are
// always released by the allocator that made them, sanitizers included.
class FHeapMalloc final : public FMalloc {
public:
    // The request is logged before the failure check, so failed ones count too. A tag is cut to 15
    // characters, and CountTagged compares with what was stored.
    void* Malloc(unsigned Size, const wchar_t* Tag) override {
        FAllocationRecord Record{Size, {}};
        std::wcsncpy(Record.Tag, Tag ? Tag : L"", 15);
        AllocationLog().push_back(Record);
        if (PendingFailures > 0) {
            --PendingFailures;
            return nullptr;
        }
        return ::operator new(std::max(Size, 1u), std::nothrow);
    }
    void* Realloc(void* Block, unsigned Size, const wchar_t*) override {
        if (Size == 0) {
            Free(Block);
            return nullptr;
        }
        void* Fresh = ::operator new(Size, std::nothrow);
        // The old size is not recorded, so the allocator is asked for it. Taking the smaller of
        // the two sizes keeps the copy inside both blocks.
        if (Block && Fresh) std::memcpy(Fresh, Block, std::min<size_t>(Size, malloc_usable_size(Block)));
        Free(Block);
        return Fresh;
    }
    // This must be the unsized form: the sized one is replaced below to call GMalloc->Free, so
    // using it here would recurse without end.
    void Free(void* Block) override { ::operator delete(Block); }
};
FHeapMalloc TheMalloc;

FRecordingOutputDevice TheLog, TheError;

std::vector<FFailedAssert> FailedAsserts;
FStandInAsserts::EMode AssertMode = FStandInAsserts::EMode::Return;

std::vector<std::wstring> UnwindHistory;

// The engine's formats say %s for wide text; the C library says %ls.
std::wstring WidenStringConversions(const wchar_t* Format) {
    std::wstring Out;
    // Copies the format and inserts an l before a bare s: "%-8s" becomes "%-8ls". In "%ls" the
    // conversion read is the l, so it stays as it is, and "%%" is passed over as a pair.
    for (const wchar_t* C = Format; *C; ++C) {
        Out += *C;
        if (*C != L'%') continue;
        const wchar_t* Conversion = C + 1;
        while (*Conversion && std::wcschr(L"-+ #0123456789.*", *Conversion)) Out += *Conversion++;
        if (*Conversion == L's') Out += L'l';
        // Stopping here keeps C off the terminator; the loop's increment would otherwise step past
        // the end of the format.
        if (*Conversion == L'\0') break;
        Out += *Conversion;
        C = Conversion;
    }
    return Out;
}

std::wstring FormatWide(const wchar_t* Format, va_list Args) {
    wchar_t Buffer[4096];
    const std::wstring Wide = WidenStringConversions(Format);
    // The result is negative when, for one, the text does not fit in 4096 characters; the forced
    // zero makes sure the string built from Buffer ends within it.
    if (std::vswprintf(Buffer, 4096, Wide.c_str(), Args) < 0) Buffer[4095] = L'\0';
    return Buffer;
}

// A plain array, as an engine keeps it: the plug-in looks objects up on every candidate
// of every query. Constant-initialised and never freed, so objects with static lifetime
// may leave it during exit.
struct FObjectTable {
    UObject** Objects;
    int Count;
};
FObjectTable Table;

void GrowObjectTable(int Count) {
    auto** Grown = static_cast<UObject**>(std::realloc(Table.Objects, sizeof(UObject*) * size_t(Count)));
    if (!Grown) std::abort();
    // The old Count is needed to find the new slots, so the fill comes before Table is replaced.
    std::fill(Grown + Table.Count, Grown + Count, nullptr);
    Table = {Grown, Count};
}

}  // namespace

FMalloc* GMalloc = &TheMalloc;
FOutputDevice* GLog = &TheLog;
FOutputDevice* GError = &TheError;

std::vector<FAllocationRecord> FStandInMalloc::Allocations() { return AllocationLog(); }
unsigned FStandInMalloc::CountTagged(const wchar_t* Tag) {
    const auto& Log = AllocationLog();
    return std::count_if(Log.begin(), Log.end(), [&](const FAllocationRecord& R) { return std::wcscmp(R.Tag, Tag) == 0; });
}
void FStandInMalloc::Reset() {
    AllocationLog().clear();
    PendingFailures = 0;
}
// Sets the count and does not add to it: after FailNext(2) two Malloc calls return null and the
// third allocates. Realloc takes no notice of it.
void FStandInMalloc::FailNext(int Count) { PendingFailures = Count; }

// Only the sized form is replaced: GMalloc itself frees through the unsized one.
#pragma GCC diagnostic push
#ifndef __clang__
#pragma GCC diagnostic ignored "-Wsized-deallocation"
#endif
void operator delete(void* Block, std::size_t) noexcept { GMalloc->Free(Block); }
#pragma GCC diagnostic pop

FOutputDevice::~FOutputDevice() = default;

void FOutputDevice::Log(const wchar_t* Text) { Serialize(Text); }

void FOutputDevice::Logf(const wchar_t* Format, ...) {
    va_list Args;
    va_start(Args, Format);
    const std::wstring Text = FormatWide(Format, Args);
    va_end(Args);
    Serialize(Text.c_str());
}

void FRecordingOutputDevice::Serialize(const wchar_t* Text) {
    Received.emplace_back(Text);
    if (Echo) std::fprintf(Echo, "%s%ls\n", EchoPrefix, Text);
}

FRecordingOutputDevice& StandInLog() { return TheLog; }
FRecordingOutputDevice& StandInError() { return TheError; }

void appFailAssert(const char* Expr, const char* File, int Line) {
    FailedAsserts.push_back({Expr, File, Line});
    // In Return mode the caller carries on after the failed check; in ThrowText mode a handler has
    // to catch const wchar_t*.
    if (AssertMode == FStandInAsserts::EMode::ThrowText) throw L"Assertion failed";
}
void FStandInAsserts::SetMode(EMode Mode) { AssertMode = Mode; }
std::vector<FFailedAssert>& FStandInAsserts::Failed() { return FailedAsserts; }

constinit thread_local UnGuardBlockTLS::FData UnGuardBlockTLS::Data = {};

void appUnwindf(const wchar_t* Format, ...) {
    va_list Args;
    va_start(Args, Format);
    UnwindHistory.push_back(FormatWide(Format, Args));
    va_end(Args);
}
std::vector<std::wstring>& StandInUnwindHistory() { return UnwindHistory; }

// ArrayMax must hold the new capacity before the call. At zero the block is freed and Data becomes
// null.
void FArray::Realloc(int ElementSize) { Data = GMalloc->Realloc(Data, ArrayMax * ElementSize, L"FArray"); }

FStandInMemStack::FStandInMemStack(int ChunkSize) : DefaultChunkSize(ChunkSize) {}

FStandInMemStack::~FStandInMemStack() { Release(); }

// Its constructor is protected: every FMemStack is a stand-in stack.
uint8_t* FMemStack::AllocateNewChunk(int MinSize) { return static_cast<FStandInMemStack*>(this)->NewChunk(MinSize); }

// With a default of 64 and MinSize 100, Size is 115: aligning can use up 15 bytes and 100 remain.
uint8_t* FStandInMemStack::NewChunk(int MinSize) {
    // Room for MinSize bytes after aligning Top up to 16.
    const int Size = std::max(DefaultChunkSize, MinSize + 15);
    auto* Chunk = static_cast<FChunk*>(::operator new(sizeof(FChunk) + Size));
    Chunk->Previous = TopChunk;
    Chunk->Size = Size;
    TopChunk = Chunk;
    ++Chunks;
    Top = reinterpret_cast<uint8_t*>(Chunk + 1);
    End = Top + Size;
    return Top;
}

// Frees the chunks added since the mark, newest first. The mark's chunk must still be in the list,
// or every chunk is freed and Top and End point at released memory.
void FStandInMemStack::Pop(const FMark& Mark) {
    while (TopChunk && TopChunk != Mark.Chunk) {
        FChunk* Previous = TopChunk->Previous;
        ::operator delete(TopChunk);
        TopChunk = Previous;
        --Chunks;
    }
    Top = Mark.Top;
    End = Mark.End;
}

void FStandInMemStack::Release() {
    while (TopChunk) {
        FChunk* Previous = TopChunk->Previous;
        ::operator delete(TopChunk);
        TopChunk = Previous;
    }
    Top = End = nullptr;
    Chunks = 0;
}

UObject::~UObject() {
    // The slot may have been cleared or given to another object meanwhile, so it is emptied only
    // if it still holds this one.
    if (unsigned(Index) < unsigned(Table.Count) && Table.Objects[Index] == this) Table.Objects[Index] = nullptr;
}

UObject* UObject::GetIndexedObject(int Index) {
    // As unsigned, a negative index becomes a huge number, so one comparison rejects both ends.
    return unsigned(Index) < unsigned(Table.Count) ? Table.Objects[Index] : nullptr;
}

void StandInSetIndexedObject(int Index, UObject* Object) {
    if (Index < 0) return;
    // Doubling keeps growth rare: with 4 slots, index 4 gives max(5, 8) = 8. From an empty table,
    // index 0 gives one slot.
    if (Index >= Table.Count) GrowObjectTable(std::max(Index + 1, Table.Count * 2));
    Table.Objects[Index] = Object;
    if (Object) Object->Index = Index;
}

bool UClass::IsChildOf(const UClass* Other) const {
    for (const UClass* C = this; C; C = C->SuperClass)
        if (C == Other) return true;
    return false;
}

FArray FName::Names;

int StandInAddName(const wchar_t* Text) {
    FArray& Names = FName::Names;
    // Index is the count before the new entry. Texts are not looked up first, so one added twice
    // gets two entries.
    auto* Entry = new FNameEntry{Names.ArrayNum, 0, nullptr, {}};
    std::wcsncpy(Entry->Text, Text, 63);
    // With ArrayMax 2, the third name raises it to 6 before Realloc sizes the block from it.
    if (++Names.ArrayNum > Names.ArrayMax) {
        Names.ArrayMax = Names.ArrayNum * 2;
        Names.Realloc(sizeof(FNameEntry*));
    }
    static_cast<FNameEntry**>(Names.Data)[Entry->Index] = Entry;
    return Entry->Index;
}
