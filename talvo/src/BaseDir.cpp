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

}  // namespace

const char* CBaseDir() {
    if (BaseFilled.load(std::memory_order_acquire)) return BaseDir;
    std::lock_guard<std::mutex> Held(FillLock);
    if (!BaseFilled.load(std::memory_order_relaxed)) {
        if (!ReadWorkingDirectory()) return "";
        BaseFilled.store(true, std::memory_order_release);
    }
    return BaseDir;
}

const char* CUserDir() {
    if (UserFilled.load(std::memory_order_acquire)) return UserDir;
    std::lock_guard<std::mutex> Held(FillLock);
    if (!UserFilled.load(std::memory_order_relaxed)) {
        const char* Home = std::getenv("HOME");
        if (Home)
            CStrcpy8_s(UserDir, DirSize, Home);
        else if (!CopyPasswordHome())
            return "";
        if (!UserDir[0]) return "";
        UserFilled.store(true, std::memory_order_release);
    }
    return UserDir;
}
