// Library-internal: text to standard output, whatever the stream's orientation.
#pragma once

#include <cstddef>

// A stream takes the orientation of its first output, and the other kind of output then
// fails silently; wide output of non-ASCII text also fails in the C locale. So wide text
// goes out as its UTF-8 bytes while standard output is byte-oriented or unoriented, and
// through the wide functions only once the stream is already wide-oriented; byte text
// goes out as bytes, or one wide character per byte on a wide-oriented stream.
void StdoutWrite8(const char* Text);
void StdoutWrite16(const char16_t* Text);
void StdoutWrite32(const char32_t* Text);
// [Begin, End), stopping early at a zero unit.
void StdoutWriteRange32(const char32_t* Begin, const char32_t* End);
// Length bytes of UTF-8 in one piece that no other thread's output splits; Bytes must
// hold whole sequences.
void StdoutWriteUtf8(const char* Bytes, size_t Length);

// Collects text for standard output and writes it in one go when it goes, by the same
// orientation rule: a long trace costs one write instead of one per piece.
class StdoutText {
public:
    StdoutText() = default;
    ~StdoutText();
    StdoutText(const StdoutText&) = delete;
    StdoutText& operator=(const StdoutText&) = delete;
    template <size_t N>
    StdoutText& operator<<(const char (&Ascii)[N]) {
        Put(Ascii, N - 1);
        return *this;
    }
    StdoutText& operator<<(unsigned Number);
    void Append(const char32_t* Begin, const char32_t* End);  // stops early at a zero unit

private:
    char* Bytes = nullptr;  // the text as UTF-8, written out at the end
    size_t Used = 0, Capacity = 0;
    bool Cut = false;  // a piece found no memory: it and everything after it are dropped
    bool Reserve(size_t More) { return (!Cut && More <= Capacity - Used) || Grow(More); }
    bool Grow(size_t More);
    // Short literals are copied byte by byte: a call to memcpy costs more than they do.
    void Put(const char* Ascii, size_t Length) {
        if (!Reserve(Length)) return;
        for (size_t I = 0; I < Length; ++I) Bytes[Used + I] = Ascii[I];
        Used += Length;
    }
};

// The console printers; none interprets its text as a format.
void CPrint8(const char* Text);
void CPrint16(const char16_t* Text);
void CPrint32(const char32_t* Text);
