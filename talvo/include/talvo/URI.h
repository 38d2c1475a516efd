// A URI reference split into its components, resolved against the URI it already holds
// (with dot-segment removal), printed, and compared. Components are owned heap strings;
// null means absent. Text results (Authority, operator*) are scratch strings.
#pragma once

#include <cstdint>

#include "talvo/TalvoApi.h"

class TALVO_API URI {
public:
    URI() = default;
    explicit URI(const char* Text);
    // A copy of Base, then Text (when not null) parsed and resolved against it.
    URI(const URI& Base, const char* Text);
    URI(const URI& Other);
    URI(URI&& Other) noexcept;
    URI& operator=(const URI& Other);
    ~URI();

    // Each stores a copy; null or empty makes the component absent. The scheme is kept
    // in lower case.
    void setScheme(const char* Text);
    void setAuth(const char* Text);
    void setHostname(const char* Text);
    void setPath(const char* Text);
    void setQuery(const char* Text);
    void setFragment(const char* Text);
    // The decimal value as strtol reads it; anything outside 0 to 65535 stores 0.
    void setPort(const char* Text);
    // user@host:port, any part missing.
    void setAuthority(const char* Text);

    // Parses Text (not null) and resolves it against the current contents.
    void Parse(const char* Text);

    // The explicit port, else the scheme's default.
    uint16_t Port() const;
    static uint16_t DefaultPort(const char* Scheme);
    const char* Authority() const;
    const char* operator*() const;
    bool operator==(const URI& Other) const;
    bool operator!=(const URI& Other) const { return !(*this == Other); }

    char* scheme = nullptr;
    char* auth = nullptr;
    char* hostname = nullptr;
    uint16_t port = 0;
    char* path = nullptr;
    char* query = nullptr;
    char* fragment = nullptr;
};
