// Library-internal: the state of one gateway discovery, from step to step.
#pragma once

#include "talvo/IPv6.h"
#include "talvo/Line.h"
#include "talvo/URI.h"

class UpnpRouterSession {
public:
    UpnpRouterSession() = default;
    ~UpnpRouterSession();
    UpnpRouterSession(const UpnpRouterSession&) = delete;
    UpnpRouterSession& operator=(const UpnpRouterSession&) = delete;

    // This machine's address into LocalAddress; false when it resolves to nothing.
    bool ResolveLocalAddress();
    // Searches for root devices for 2 seconds; true as soon as Location holds an http URL.
    bool GetDeviceRootDescLocation();
    // Downloads the description at Location and decodes all of it into RootDesc.
    bool DownloadRootDesc();

    IPAddress LocalAddress = {};
    CParserFastLine8 LineParser;
    URI Location;
    char32_t* RootDesc = nullptr;  // owned (malloc), terminated
    int RootDescSize = 0;          // bytes
    unsigned RootDescLength = 0;   // UTF-8 bytes the decoder took
};
