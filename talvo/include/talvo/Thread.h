// Host threads: an entry function run on a detached POSIX thread, called again as long
// as its result asks for it. The object that started the thread can be separated from
// it (Detach), waited for with a limit (WaitFinish), and is destroyed only after the
// thread has let go of it. Handle is non-zero exactly while a started thread is still
// attached to the object.
#pragma once

#include <pthread.h>

#include <atomic>

#include "talvo/TalvoApi.h"

// Option bits of CThread::Flags.
enum EThreadFlags : unsigned {
    THREAD_Repeat = 0x1,      // a THREAD_Cycle result or an exception calls the function again
    THREAD_AutoDetach = 0x8,  // the thread detaches itself before its first call
};

// Results of the entry function; any other value ends the thread.
enum EThreadResult : unsigned {
    THREAD_Cycle = 2,    // again when THREAD_Repeat is set, else end
    THREAD_Sleep = 100,  // again after Interval milliseconds
    THREAD_Again = 101,  // again at once
};

// Thread bodies running now, in the whole process.
extern "C" TALVO_API int COpenThreads;

class TALVO_API CThread {
public:
    typedef unsigned (*EntryFunc)(void* Arg, CThread* Thread);

    // Starts the thread at once when Func is not null.
    CThread(EntryFunc Func, void* Arg, unsigned Flags);
    // Waits without limit until the thread has let go of the object.
    ~CThread();
    CThread(const CThread&) = delete;
    CThread& operator=(const CThread&) = delete;

    // 1 when a thread was started; 0 when one is attached already or creation failed.
    int Run();
    // Stores Func and Arg and runs, unless a thread is attached (then 0, nothing changed).
    int Run(EntryFunc Func, void* Arg);
    // Separates the object from its thread, which goes on running without touching it.
    void Detach();
    // Waits until no thread is attached; Seconds 0 waits without limit. True when none is.
    bool WaitFinish(float Seconds);
    // The start routine of every thread; Start is the body's own copy of Func, Arg,
    // Interval and Flags and of the object's address, taken by Run.
    static void* CThreadEntryContainer(void* Start);

    std::atomic<int> RunLock;   // guards Run and Detach
    std::atomic<int> Attached;  // 1 from a successful Run to its Detach
    std::atomic<pthread_t> Handle;
    CThread** SelfRef;  // the running body's pointer to this object, so Detach can clear it
    unsigned Interval;  // milliseconds of a THREAD_Sleep pause; taken when Run starts a thread
    void* Arg;
    EntryFunc Func;
    unsigned Flags;
    // Bodies that may still touch this object: counted under RunLock from their start
    // until they are cut off or let go; the destructor waits for none.
    std::atomic<int> Bodies;

private:
    TALVO_INTERNAL bool StillOwner(CThread** Ref, unsigned StartFlags);
    TALVO_INTERNAL void LetGo(CThread** Ref);
};
