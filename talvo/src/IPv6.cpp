#include "talvo/IPv6.h"

#include <cstdio>

#include "StaticEmpty.h"
#include "talvo/TalvoString.h"

bool GIPv6 = false;

const IPAddress IPAddress::Any = {{0, 0, 0, 0}};
const IPAddress IPAddress::InternalLoopback = {{1, 0, 0, 0}};
const IPAddress IPAddress::InternalLoopback_v4 = {{0x7f000001, 0xffff, 0, 0}};
const IPAddress IPAddress::LanBroadcast = {{1, 0, 0, 0xff020000}};
const IPAddress IPAddress::LanBroadcast_v4 = {{0xe0000001, 0xffff, 0, 0}};
const IPEndpoint IPEndpoint::SSDPMulticast_v4 = {{{0xeffffffa, 0xffff, 0, 0}}, 1900};

namespace {

// Group k holds bits 16k to 16k + 15; group 7 is written first.
unsigned Group(const IPAddress& A, int K) { return A.words[K / 2] >> (16 * (K % 2)) & 0xffff; }

}  // namespace

const char* IPAddress::operator*() const {
    if (IsMapped())
        return CSprintf("%i.%i.%i.%i", int(words[0] >> 24), int(words[0] >> 16 & 0xff), int(words[0] >> 8 & 0xff),
                        int(words[0] & 0xff));
    // The longest run of two or more zero groups, searched from group 0 up: a later run
    // wins only when strictly longer, so of equal runs the right-hand one is compressed.
    int BestLow = -1, BestLength = 1;
    for (int K = 0; K < 8;) {
        if (Group(*this, K) != 0) {
            ++K;
            continue;
        }
        int End = K;
        while (End < 8 && Group(*this, End) == 0) ++End;
        if (End - K > BestLength) BestLow = K, BestLength = End - K;
        K = End;
    }
    char Text[64];
    int Used = 0;
    for (int K = 7; K >= 0; --K) {
        if (BestLow >= 0 && K == BestLow + BestLength - 1) {
            Used += std::snprintf(Text + Used, sizeof Text - size_t(Used), "::");
            K = BestLow;
            continue;
        }
        const bool Separate = Used > 0 && Text[Used - 1] != ':';
        Used += std::snprintf(Text + Used, sizeof Text - size_t(Used), Separate ? ":%x" : "%x", Group(*this, K));
    }
    Text[Used] = 0;
    // Like the dotted form from CSprintf, the static empty text when scratch is refused.
    const char* Copy = CopyToBuffer8(Text, unsigned(Used));
    return Copy ? Copy : TalvoEmptyText;
}

const char* IPEndpoint::operator*() const {
    if (port == 0) return IPAddress::operator*();
    if (IsMapped())
        return CSprintf("%i.%i.%i.%i:%i", int(words[0] >> 24), int(words[0] >> 16 & 0xff), int(words[0] >> 8 & 0xff),
                        int(words[0] & 0xff), int(port));
    const char* Address = IPAddress::operator*();
    return *Address ? CSprintf("[%s]:%i", Address, int(port)) : Address;  // no "[]:80" without scratch
}
