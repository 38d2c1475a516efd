// One operating-system socket with a small synchronous interface: TCP or UDP in the
// family GIPv6 chooses, options, bind with a port search, connect, send and receive with
// IPEndpoint addresses, accept, and waiting for readiness with a time-out in seconds.
// Results are bools; the detail stays in LastResult and errno. The owner calls Close.
#pragma once

#include "talvo/IPv6.h"
#include "talvo/TalvoApi.h"

enum ESocketState { SOCKSTATE_None = 0, SOCKSTATE_Readable = 1, SOCKSTATE_Writable = 2, SOCKSTATE_Error = 3 };

class TALVO_API SocketBSD {
public:
    int Socket = -1;     // -1 when closed or never created
    int LastResult = 0;  // the last system call's result, or errno after a failed transfer

    bool SetNonBlocking();
    bool SetReuseAddr(bool On);
    // Closing then resets the connection instead of draining it.
    bool SetLinger();
    bool SetRecvErr();

    // EAGAIN, EALREADY or EINPROGRESS: an operation that has not finished yet.
    static bool IsNonBlocking(int Code);
    static int ErrorCode();
    // A fixed name for an error code; -1 stands for the current errno.
    static const char* ErrorText(int Code);

    static const int EPortUnreach;  // ECONNREFUSED
    static const char* API;         // "Sockets"
};

class TALVO_API SocketGeneric : public SocketBSD {
public:
    static bool Init();
    SocketGeneric() = default;
    explicit SocketGeneric(bool Stream);  // TCP when true, UDP when false

    bool Close();
    bool Poll();
    bool EnableBroadcast(bool On);
    void SetQueueSize(int RecvBytes, int SendBytes);
    // Binds at Local, moving its port by Step after each failure, Tries times at most; the
    // bound port (the system's choice for port 0, stored in Local), or 0.
    int BindPort(IPEndpoint& Local, int Tries, int Step);
    bool Connect(IPEndpoint& Remote);
    // A peer that has gone gives false with EPIPE, never a SIGPIPE.
    bool Send(const unsigned char* Data, int Len, int& Sent);
    bool SendTo(const unsigned char* Data, int Len, int& Sent, const IPEndpoint& To);
    bool Recv(unsigned char* Buf, int Size, int& Got);
    bool RecvFrom(unsigned char* Buf, int Size, int& Got, IPEndpoint& From);
    bool Listen(int Backlog);
    // One waiting connection into Out (closing what Out held); false quietly when none.
    bool Accept(IPEndpoint& Peer, SocketBSD& Out);
    // Waits until the socket is in State, or Seconds have passed (SOCKSTATE_None).
    ESocketState CheckState(ESocketState State, double Seconds);

    // The machine's host name in scratch, or "" when it cannot be read.
    static const char* GetHostname();
    // A host name or numeric address as one address; "all", "any" and every failure
    // (logged) give IPAddress::Any. An empty name asks for this machine.
    static IPAddress ResolveHostname(const char* Name, bool NumericOnly, bool AsError);

    static const int Error;          // -1
    static const int InvalidSocket;  // -1
};
