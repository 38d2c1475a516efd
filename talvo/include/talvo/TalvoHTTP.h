// One HTTP/1.1 GET of a small document (an XML description), kept in memory. The
// object remembers the last address, so a relative reference resolves against it.
#pragma once

#include "talvo/TalvoApi.h"
#include "talvo/URI.h"

class TALVO_API TalvoHTTP {
public:
    TalvoHTTP();
    ~TalvoHTTP();
    TalvoHTTP(const TalvoHTTP&) = delete;
    TalvoHTTP& operator=(const TalvoHTTP&) = delete;

    // Fetches Url resolved against Address (null: Address itself); true when a complete
    // body of ContentLength bytes is in Body, which is followed by four zero bytes, within
    // Timeout seconds. A URL with a space or a control character in its host, path or
    // query is refused (logged, nothing sent, the object unchanged).
    bool Browse(const char* Url);

    URI Address;
    char* Header = nullptr;
    int HeaderSize = 0;
    char* Body = nullptr;
    int BodySize = 0;
    double Timeout = 5.0;  // seconds for the whole exchange; one that is not positive fails at once
    int ContentLength = 0;
};
