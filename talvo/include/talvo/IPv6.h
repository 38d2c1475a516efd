// Network addresses in one 128-bit form: IPv4 addresses are held IPv4-mapped, so callers
// never branch on the family of a stored address.
#pragma once

#include <cstdint>

#include "talvo/TalvoApi.h"

// words[3] holds the first 32 bits of the address as written, words[0] the last. Copied
// and compared as plain data.
struct TALVO_API IPAddress {
    uint32_t words[4];

    bool IsMapped() const { return words[1] == 0xffff && words[2] == 0 && words[3] == 0; }
    bool operator==(const IPAddress& Other) const {
        return words[0] == Other.words[0] && words[1] == Other.words[1] && words[2] == Other.words[2] &&
               words[3] == Other.words[3];
    }
    bool operator!=(const IPAddress& Other) const { return !(*this == Other); }
    // "a.b.c.d" for a mapped address, else IPv6 notation with the longest zero run
    // compressed; a scratch string.
    const char* operator*() const;

    static const IPAddress Any;                  // ::
    static const IPAddress InternalLoopback;     // ::1
    static const IPAddress InternalLoopback_v4;  // 127.0.0.1
    static const IPAddress LanBroadcast;         // ff02::1, all nodes
    static const IPAddress LanBroadcast_v4;      // 224.0.0.1, all nodes
};
static_assert(sizeof(IPAddress) == 16);

// An address and a port in host byte order; 0 means no port.
struct TALVO_API IPEndpoint : IPAddress {
    uint16_t port;

    // The address alone without a port, "a.b.c.d:port", or "[address]:port"; scratch.
    const char* operator*() const;

    // 239.255.255.250:1900, where SSDP searches go.
    __attribute__((visibility("hidden"))) static const IPEndpoint SSDPMulticast_v4;
};
static_assert(sizeof(IPEndpoint) == 20);

// True selects IPv6 dual-stack sockets and resolution; false (at load time) IPv4. Set it
// before the first socket is created.
extern "C" TALVO_API bool GIPv6;
