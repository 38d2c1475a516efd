// Library-internal: a node of a doubly linked list that links itself in at the head of
// its owner's list and carries a tag unique within the process.
#pragma once

#include <cstdint>

class CTaggedNode {
public:
    explicit CTaggedNode(CTaggedNode*& Head);
    ~CTaggedNode();
    CTaggedNode(const CTaggedNode&) = delete;
    CTaggedNode& operator=(const CTaggedNode&) = delete;

    // This node or the first one after it with Tag; null at the end of the list.
    CTaggedNode* FindTag(uint64_t Tag);

    CTaggedNode** Owner;
    CTaggedNode* Prev;
    CTaggedNode* Next;
    uint64_t Tag;
};
