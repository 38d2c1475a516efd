// A parsed XML document: one heap block of read-only records (a node per element and per
// text run in document order, the attributes, the decoded wide texts), freed with one
// free. Walk it through the nodes' links; read a node's content with a Browser.
#pragma once

#include <cstdint>

#include "talvo/TalvoApi.h"

class TALVO_API CParserFastXML {
public:
    template <class T>
    struct Attrib {
        Attrib* Next;
        const T* Name;
        const T* Value;
    };
    template <class T>
    struct Node {
        Node* Next;
        Node* FirstChild;  // always the node stored right after this one
        const T* Text;     // the element's name (Type 0) or the text run (Type 1)
        Attrib<T>* Attribs;
        int32_t Type;
    };

    // The content of a node: a text run's text, or an element's children rebuilt as
    // markup without attributes (in scratch); the static empty text when there is none.
    class TALVO_API Browser {
    public:
        const Node<wchar_t>* Current = nullptr;
        const wchar_t* operator*() const;
    };

    CParserFastXML() = default;
    ~CParserFastXML();
    CParserFastXML(const CParserFastXML&) = delete;
    CParserFastXML& operator=(const CParserFastXML&) = delete;

    // True when a document was read; on false the object is empty. Writes a trace of the
    // document to standard output. Documents nested deeper than 256 levels fail.
    bool Parse(const wchar_t* Text);
    void Empty();

    void* Memory = nullptr;
    Node<wchar_t>* Root = nullptr;
};

// Counts and writes the rendering of a list of sibling nodes with their descendants.
struct TALVO_API RecursiveNodeStringBuilder {
    int Count = 0;
    wchar_t* Buffer = nullptr;
    wchar_t* Cursor = nullptr;
    void CountCharsInnerRecurse(const CParserFastXML::Node<wchar_t>* First);
    void PrintCharsInnerRecurse(const CParserFastXML::Node<wchar_t>* First);
};
