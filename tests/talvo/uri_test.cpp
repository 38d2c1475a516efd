/*
 * Runs tables of texts through URI and compares the parts it stores, the text it prints and the
 * ports it reports. Parts are C strings that may be null, so Split turns a URI into a Parts of
 * std::string values in which null and empty still differ, and one comparison covers them
 * together. Later tests resolve references against a base, then drive the setters, including with
 * pointers into the strings being replaced. The last test collects the parser's debug messages in
 * a global list through a registered callback.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "DebugCallback.h"
#include "talvo/URI.h"

namespace {

// Null gets a spelling of its own, so an absent part and an empty one compare as different.
std::string Or(const char* S) { return S ? S : "(absent)"; }

struct Parts {
    std::string Scheme, Auth, Host;
    unsigned Port;
    std::string Path, Query, Fragment;
};

// Copies the strings, so the result outlives U. It takes the stored port field, where 0 means none
// was given, and not Port(), which falls back to the scheme's default.
Parts Split(const URI& U) {
    return {Or(U.scheme), Or(U.auth), Or(U.hostname), U.port, Or(U.path), Or(U.query), Or(U.fragment)};
}

bool operator==(const Parts& A, const Parts& B) {
    return A.Scheme == B.Scheme && A.Auth == B.Auth && A.Host == B.Host && A.Port == B.Port && A.Path == B.Path &&
           A.Query == B.Query && A.Fragment == B.Fragment;
}
// GoogleTest prints a failed Parts comparison with this. It sits in the namespace of Parts because
// argument-dependent lookup has to find it there.
std::ostream& operator<<(std::ostream& Out, const Parts& P) {
    return Out << P.Scheme << "|" << P.Auth << "|" << P.Host << "|" << P.Port << "|" << P.Path << "|" << P.Query << "|"
               << P.Fragment;
}

// Must match the text that Or gives for null, since the tables compare against it.
const char* const No = "(absent)";

}  // namespace

TEST(Uri, ParsesItsComponents) {
    struct Case {
        const char* Text;
        Parts Expected;
        const char* Printed;
    } Cases[] = {
        {"HTTP://Host:8080/a/../b?x#y", {"http", No, "Host", 8080, "/b", "x", "y"}, "http://Host:8080/b?x#y"},
        {"  http://h/", {"http", No, "h", 0, "/", No, No}, "http://h/"},
        {"localhost", {No, No, No, 0, "localhost", No, No}, "/localhost"},
        {"localhost:8080", {"localhost", No, No, 0, "8080", No, No}, "localhost:/8080"},
        {"1a:b", {No, No, No, 0, "1a:b", No, No}, "/1a:b"},
        {"file:///x", {"file", No, No, 0, "/x", No, No}, "file:/x"},
        {"http:", {"http", No, No, 0, No, No, No}, "http:"},
        {"http://", {"http", No, No, 0, No, No, No}, "http:"},
        {"ftp://user:pw@ftp.example:2121/dir?", {"ftp", "user:pw", "ftp.example", 2121, "/dir", "", No},
         "ftp://user:pw@ftp.example:2121/dir"},
        {"http://h:99999/", {"http", No, "h", 0, "/", No, No}, "http://h/"},
        {"http://[::1]:80/", {"http", No, "[", 0, "/", No, No}, "http://[/"},
        {"mid/content=5/../6", {No, No, No, 0, "mid/6", No, No}, "/mid/6"},
        {"/a/b/c/./../../g", {No, No, No, 0, "/a/g", No, No}, "/a/g"},
        {"/..", {No, No, No, 0, "/", No, No}, "/"},
        {"./", {No, No, No, 0, No, No, No}, ""},
        {".", {No, No, No, 0, No, No, No}, ""},
    };
    for (const Case& C : Cases) {
        URI U(C.Text);
        EXPECT_EQ(Split(U), C.Expected) << C.Text;
        EXPECT_STREQ(*U, C.Printed) << C.Text;
    }
    // The port 99999 was not stored and the field stayed 0, so Port() answers with the default for
    // http.
    EXPECT_EQ(URI("http://h:99999/").Port(), 80);
}

TEST(Uri, ResolvesReferencesAgainstWhatItHolds) {
    struct Case {
        const char* Base;
        const char* Reference;
        const char* Result;
        const char* Query;  // present, possibly empty, or null
    } Cases[] = {
        {"http://h/p?old#f", "?q", "http://h/p?q", "q"},
        {"http://h/p?old#f", "", "http://h/p?old", "old"},
        {"http://h/p?old#f", "#", "http://h/p?old", "old"},
        {"http://h/p?old#f", "?", "http://h/p", ""},
        {"http://h/a/b", "c", "http://h/a/c", nullptr},
        {"http://h/a/b/", "c", "http://h/a/b/c", nullptr},
        {"http://h/a/b/", "../c", "http://h/a/c", nullptr},
        {"http://h", "c", "http://h/c", nullptr},
        {"http://h/a/b", "//other/x", "http://other/x", nullptr},
        {"http://h/a/b", "https://s/y", "https://s/y", nullptr},
        {"http://u@h:81/a/b", "/abs/./x", "http://u@h:81/abs/x", nullptr},
        {"nopath", "c", "/c", nullptr},
    };
    for (const Case& C : Cases) {
        URI Base(C.Base);
        URI R(Base, C.Reference);
        EXPECT_STREQ(*R, C.Result) << C.Base << " + " << C.Reference;
        if (C.Query) EXPECT_STREQ(R.query, C.Query) << C.Reference;
        else EXPECT_EQ(R.query, nullptr) << C.Reference;
        // The base's fragment is never inherited. It is non-null exactly when the reference has a
        // '#', so a bare "#" gives an empty fragment although none is printed.
        EXPECT_EQ(R.fragment == nullptr, std::string(C.Reference).find('#') == std::string::npos) << C.Reference;
    }
    URI Held("http://h/dir/page");
    Held.Parse("other");
    EXPECT_STREQ(*Held, "http://h/dir/other") << "parsing into a URI resolves against it";
    // A null reference yields a URI equal to the base.
    URI Plain(Held, nullptr);
    EXPECT_EQ(Plain, Held);
}

TEST(Uri, DefaultPortsAndComparison) {
    struct Case {
        const char* Scheme;
        unsigned Port;
    } Cases[] = {{"ftp", 21}, {"HTTPS", 443}, {"telnet", 23}, {"unreal", 7777}, {"git", 9418}, {"sips", 5061},
                 {"httpsxyz", 0}, {"https12", 0}, {"gopher", 0}, {"", 0}, {nullptr, 0}};
    // A known scheme at the start of a longer name does not count: "https12" gives 0 where "HTTPS"
    // gives 443.
    for (const Case& C : Cases) EXPECT_EQ(URI::DefaultPort(C.Scheme), C.Port) << Or(C.Scheme);

    // Equality treats a default port as equal to none and ignores case in scheme, host and path,
    // but not in the user part. Fragments count too.
    EXPECT_EQ(URI("http://h"), URI("HTTP://H:80"));
    EXPECT_EQ(URI("http://h/A"), URI("http://h/a"));
    EXPECT_NE(URI("http://U@h"), URI("http://u@h"));
    EXPECT_NE(URI("http://h:81"), URI("http://h"));
    EXPECT_NE(URI("http://h/a#x"), URI("http://h/a#y"));
}

TEST(Uri, SettersCopiesAndText) {
    URI U;
    U.setScheme("HtTp");
    U.setHostname("Example.org");
    // Leading blanks and a plus sign are passed over and reading stops at the first non-digit,
    // which leaves 8080.
    U.setPort("  +8080x");
    U.setPath("index.html");
    U.setQuery("");
    EXPECT_STREQ(U.scheme, "http");
    EXPECT_EQ(U.port, 8080);
    EXPECT_EQ(U.query, nullptr) << "setters store an empty text as absent";
    EXPECT_STREQ(*U, "http://Example.org:8080/index.html");
    U.setPort("-1");
    EXPECT_EQ(U.port, 0);
    U.setPath(U.path);  // the stored pointer itself: nothing changes
    EXPECT_STREQ(U.path, "index.html");
    // The argument points into the string that the call replaces, so the setter must copy it
    // before letting the old storage go. "index.html" from offset 5 is ".html".
    U.setPath(U.path + 5);  // a text inside the stored string
    EXPECT_STREQ(U.path, ".html");

    U.setAuthority("me@host:99");
    EXPECT_STREQ(U.auth, "me");
    EXPECT_STREQ(U.hostname, "host");
    EXPECT_EQ(U.port, 99);
    EXPECT_STREQ(U.Authority(), "me@host:99");
    // setHostname stores the text whole, without splitting it. The next call then splits
    // "you@there:7" into user, host and port while reading from the very hostname it overwrites.
    U.setHostname("you@there:7");
    U.setAuthority(U.hostname);  // a text inside the parts it replaces
    EXPECT_STREQ(*U, "http://you@there:7/.html");
    U.setAuthority(nullptr);
    EXPECT_EQ(U.hostname, nullptr);
    EXPECT_STREQ(U.Authority(), "");

    URI Copy(URI("http://a@b:1/c?d#e"));
    URI Assigned;
    Assigned = Copy;
    const URI& Self = Assigned;
    // Assigning an object to itself must leave its parts intact, which the comparison with Copy
    // checks.
    Assigned = Self;
    EXPECT_EQ(Split(Assigned), Split(Copy));
    EXPECT_NE(Assigned.path, Copy.path) << "deep copies";
    // A move empties the source, port included, so its destructor has no strings left to share
    // with the new object.
    URI Moved(static_cast<URI&&>(Copy));
    EXPECT_EQ(Copy.scheme, nullptr);
    EXPECT_EQ(Copy.port, 0);
    EXPECT_STREQ(*Moved, "http://a@b:1/c?d#e");
}

// Dot-segment removal works in scratch space; a path that fills most of the ring must
// come out whole.
TEST(Uri, LongPathsKeepEverySegment) {
    std::thread([] {
        const std::string Long = "/" + std::string(150000, 'a');
        // "/./" drops out and "c/.." cancels, so only "/b/d" follows the long segment.
        URI U((Long + "/./b/c/../d").c_str());
        EXPECT_EQ(Or(U.path), Long + "/b/d");
        URI Dots("/..");
        EXPECT_STREQ(Dots.path, "/");
    }).join();
}

namespace {
// The callback is a plain function without a context argument, so its messages have to go to a
// global.
std::vector<std::string> Traced;
void Trace(const char* Msg, int Flags) { Traced.push_back(std::string(Msg) + "@" + std::to_string(Flags)); }
}  // namespace

TEST(Uri, ParsingIsTracedOnTheDeveloperChannelOnly) {
    Traced.clear();
    CDbg_RegisterCallback(&Trace, EDbg_DevChannel | EDbg_URI, 0);
    URI U("http://h/");
    // Registering the same function again replaces its flags: parsing "x" adds nothing to the
    // list.
    CDbg_RegisterCallback(&Trace, EDbg_URI, 0);  // an ordinary callback sees nothing
    URI V("x");
    CDbg_UnregisterCallback(&Trace);
    // The number after '@' is 2^28 + 2^3, the two flag bits together.
    EXPECT_EQ(Traced, (std::vector<std::string>{"== Parsing URI:@268435464", "http://h/@268435464"}));
}
