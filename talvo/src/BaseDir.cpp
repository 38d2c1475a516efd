#include "talvo/BaseDir.h"

#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "talvo/TalvoString.h"

namespace {

// Each cache is written once under its mutex and published by its flag; readers that
// see the flag read a text that no longer changes. Until then they get a constant empty
// text, never a buffer that another thread may be filling.
constexpr unsigned DirSize = 260;
char BaseDir[DirSize];
char UserDir[DirSize];
std::atomic<bool> BaseFilled{false};
std::atomic<bool> UserFilled{false};
std::mutex FillLock;

bool ReadWorkingDirectory() {
    if (!getcwd(BaseDir, DirSize - 1)) {
        BaseDir[0] = 0;
        return false;
    }
    size_t Length = std::strlen(BaseDir);
    BaseDir[Length] = '/';
    BaseDir[Length + 1] = 0;
    return true;
}

// The password database's home of the real user into UserDir; false when it has none.
bool CopyPasswordHome() {
    char Buffer[4096];
    passwd Entry;
    passwd* Found = nullptr;
    if (getpwuid_r(getuid(), &Entry, Buffer, sizeof Buffer, &Found) != 0 || !Found || !Found->pw_dir) return false;
    CStrcpy8_s(UserDir, DirSize, Found->pw_dir);
    return true;
}

// The user's home into UserDir: HOME, else the password database; false when empty.
bool ReadUserDirectory() {
    if (const char* Home = std::getenv("HOME"))
        CStrcpy8_s(UserDir, DirSize, Home);
    else if (!CopyPasswordHome())
        return false;
    return UserDir[0] != 0;
}

// Text once Fill has succeeded for it; until then the empty text, and the next call
// tries again.
const char* FilledOnce(std::atomic<bool>& Filled, const char* Text, bool (*Fill)()) {
    if (Filled.load(std::memory_order_acquire)) return Text;
    std::lock_guard<std::mutex> Held(FillLock);
    if (!Filled.load(std::memory_order_relaxed)) {
        if (!Fill()) return "";
        Filled.store(true, std::memory_order_release);
    }
    return Text;
}

}  // namespace

const char* CBaseDir() { return FilledOnce(BaseFilled, BaseDir, &ReadWorkingDirectory); }

const char* CUserDir() { return FilledOnce(UserFilled, UserDir, &ReadUserDirectory); }
