/*
 * Resizes zero-filled arrays and links tagged nodes into a list that they leave again when
 * destroyed.
 */
#include "talvo/Talvo.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "DebugCallback.h"
#include "TaggedNode.h"

// A refused or failed resize leaves Data and Count unchanged, so callers must check Count to learn
// of it.
void CFixedArray::Setup(unsigned NewCount, unsigned ElementSize) {
    if (NewCount == Count) return;
    unsigned long long Wanted = 1ull * NewCount * ElementSize;
    if (Wanted == 0) {
        Count = NewCount;
        std::free(Data);
        Data = nullptr;
        return;
    }
    // A size that wraps 32 bits would give a block far smaller than the count says.
    if (Wanted > 0xFFFFFFFFull) return;
    void* Fresh = std::calloc(1, size_t(Wanted));
    if (!Fresh) return;
    // Growing from 2 to 5 elements of 4 bytes copies 8 bytes; the other 12 stay zero from calloc.
    unsigned long long Held = 1ull * Count * ElementSize;
    if (Data && Held) std::memcpy(Fresh, Data, size_t(Held < Wanted ? Held : Wanted));
    std::free(Data);
    Data = Fresh;
    Count = NewCount;
}

namespace {
std::atomic<uint64_t> NodeTag{0};
}

CTaggedNode::CTaggedNode(CTaggedNode*& Head)
    : Owner(&Head), Prev(nullptr), Next(Head), Tag(NodeTag.fetch_add(1) + 1) {
    if (Next) Next->Prev = this;
    Head = this;
}

CTaggedNode::~CTaggedNode() {
    if (!Owner) return;
    // Without a Prev, the node moves the list's head only if the head still points at it.
    if (Prev)
        Prev->Next = Next;
    else if (*Owner == this)
        *Owner = Next;
    if (Next) Next->Prev = Prev;
    DebugCallback("Tagged node destruct ok", EDbg_DevChannel | EDbg_Core);
}

CTaggedNode* CTaggedNode::FindTag(uint64_t Wanted) {
    CTaggedNode* Node = this;
    while (Node && Node->Tag != Wanted) Node = Node->Next;
    return Node;
}
