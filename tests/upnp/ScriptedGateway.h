// A scripted gateway for discovery tests inside the private network namespace that
// netns.sh makes: an SSDP responder, a description server, their texts, and a capture of
// standard output.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Wall-clock time as a fraction of seconds; the servers below use only differences between two
// readings.
inline double Seconds() {
    timeval Now;
    gettimeofday(&Now, nullptr);
    return double(Now.tv_sec) + double(Now.tv_usec) / 1e6;
}

// Everything written to standard output while the object lives.
class CapturedStdout {
public:
    CapturedStdout() {
        // Sends text buffered so far to the real output, so that it stays out of the capture.
        std::fflush(stdout);
        Saved = dup(1);
        File = std::tmpfile();
        dup2(fileno(File), 1);
    }
    // Ends the capture: it restores descriptor 1 and closes both files, so it must be called
    // exactly once. Standard output stays redirected until then, as no destructor restores it.
    std::string Text() {
        std::fflush(stdout);
        dup2(Saved, 1);
        close(Saved);
        // Descriptor 1 was a duplicate of File's and shared its offset, which now stands at the
        // end of the written text.
        std::rewind(File);
        std::string Out;
        char Buffer[4096];
        for (size_t Got; (Got = std::fread(Buffer, 1, sizeof Buffer, File)) > 0;) Out.append(Buffer, Got);
        std::fclose(File);
        return Out;
    }

private:
    int Saved;
    FILE* File;
};

// Only lines that begin with the phrase count. Splitting is at '\n', so a '\r' before it stays in
// the result.
inline std::vector<std::string> FoundServiceLines(const std::string& Out) {
    std::vector<std::string> Lines;
    std::istringstream In(Out);
    for (std::string Line; std::getline(In, Line);)
        if (Line.rfind("Found service ", 0) == 0) Lines.push_back(Line);
    return Lines;
}

// Answers the first SSDP search it hears with the scripted datagrams, each after its
// pause, sent to the searcher's address and port.
class ScriptedSsdp {
public:
    // The pause counts from the answer before, not from the search: pauses of 100 and 50 ms send
    // the second answer about 150 ms after the search.
    struct Answer {
        int PauseMs;
        std::string Text;
    };
    explicit ScriptedSsdp(std::vector<Answer> Answers) : Answers(std::move(Answers)) {
        Socket = socket(AF_INET, SOCK_DGRAM, 0);
        int On = 1;
        // Lets other sockets with the same option share port 1900.
        setsockopt(Socket, SOL_SOCKET, SO_REUSEADDR, &On, sizeof On);
        sockaddr_in At = {};
        At.sin_family = AF_INET;
        At.sin_port = htons(1900);
        At.sin_addr.s_addr = htonl(INADDR_ANY);
        EXPECT_EQ(bind(Socket, reinterpret_cast<sockaddr*>(&At), sizeof At), 0);
        ip_mreq Group = {};
        inet_pton(AF_INET, "239.255.255.250", &Group.imr_multiaddr);
        // Joins the group on the loopback interface, so searches multicast there are heard.
        inet_pton(AF_INET, "127.0.0.1", &Group.imr_interface);
        EXPECT_EQ(setsockopt(Socket, IPPROTO_IP, IP_ADD_MEMBERSHIP, &Group, sizeof Group), 0);
        // Started last, when the socket is bound and in the group, because Serve uses it
        // immediately.
        Thread = std::thread([this] { Serve(); });
    }
    ~ScriptedSsdp() {
        // The thread must have ended before the socket is closed, since it still polls and sends
        // on it. The short poll timeout lets it see Stop within about 20 ms.
        Stop = true;
        Thread.join();
        close(Socket);
    }
    // The server thread fills these in when a search arrives; until then they are empty and 0.
    std::string Request;
    int RequestPort = 0;

private:
    void Serve() {
        const double Start = Seconds();
        char Buffer[2048];
        sockaddr_in From = {};
        socklen_t FromSize = sizeof From;
        for (;;) {
            // Gives up 5 seconds after the start if no datagram has come, so a test without a
            // search still ends.
            if (Stop || Seconds() - Start > 5) return;
            pollfd Wait = {Socket, POLLIN, 0};
            if (poll(&Wait, 1, 20) <= 0) continue;
            // Any datagram counts as the search; its text is kept for the test to check but is not
            // examined here. From then names where the answers go.
            const ssize_t Got = recvfrom(Socket, Buffer, sizeof Buffer, 0, reinterpret_cast<sockaddr*>(&From), &FromSize);
            if (Got <= 0) continue;
            Request.assign(Buffer, size_t(Got));
            RequestPort = ntohs(From.sin_port);
            break;
        }
        for (const Answer& A : Answers) {
            // Sleeps in steps of 10 ms, so a pause of 25 becomes 30. Stop cuts the pauses short,
            // but the remaining answers are still sent.
            for (int Ms = 0; Ms < A.PauseMs && !Stop; Ms += 10) usleep(10000);
            sendto(Socket, A.Text.data(), A.Text.size(), 0, reinterpret_cast<sockaddr*>(&From), FromSize);
        }
    }
    std::vector<Answer> Answers;
    int Socket;
    std::atomic<bool> Stop{false};
    std::thread Thread;
};

// Serves Body with a Content-Length to every GET, until it goes.
class ScriptedHttp {
public:
    explicit ScriptedHttp(std::string Body) : Body(std::move(Body)) {
        Socket = socket(AF_INET, SOCK_STREAM, 0);
        // The port is left at zero, so the system picks a free one, and getsockname reads it back
        // for Url.
        sockaddr_in At = {};
        At.sin_family = AF_INET;
        inet_pton(AF_INET, "127.0.0.1", &At.sin_addr);
        EXPECT_EQ(bind(Socket, reinterpret_cast<sockaddr*>(&At), sizeof At), 0);
        socklen_t Size = sizeof At;
        getsockname(Socket, reinterpret_cast<sockaddr*>(&At), &Size);
        Port = ntohs(At.sin_port);
        // Listening begins before the constructor returns, so a client may connect at once, even
        // if the thread has not yet reached accept.
        listen(Socket, 4);
        Thread = std::thread([this] { Serve(); });
    }
    ~ScriptedHttp() {
        Stop = true;
        Thread.join();
        close(Socket);
    }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(Port) + "/rootDesc.xml"; }
    int Port = 0;
    // Atomic because the test may read it while the server thread counts. A connection counts once
    // accepted, even if it never sends a request.
    std::atomic<int> Connections{0};

private:
    void Serve() {
        const double Start = Seconds();
        // Serves one connection at a time and stops 10 seconds after the start, even if the object
        // still lives.
        while (!Stop && Seconds() - Start < 10) {
            pollfd Wait = {Socket, POLLIN, 0};
            if (poll(&Wait, 1, 20) <= 0) continue;
            const int Peer = accept(Socket, nullptr, nullptr);
            if (Peer < 0) continue;
            ++Connections;
            std::string Head;
            char Buffer[1024];
            // The blank line that ends the head may be split over two reads, so the search covers
            // all that has arrived. The request itself is not examined: any path gets the same
            // Body.
            while (Head.find("\r\n\r\n") == std::string::npos && Seconds() - Start < 10) {
                pollfd Read = {Peer, POLLIN, 0};
                if (poll(&Read, 1, 100) <= 0) continue;
                const ssize_t Got = read(Peer, Buffer, sizeof Buffer);
                if (Got <= 0) break;
                Head.append(Buffer, size_t(Got));
            }
            const std::string Reply =
                "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: " + std::to_string(Body.size()) + "\r\n\r\n" + Body;
            if (write(Peer, Reply.data(), Reply.size()) < 0) ADD_FAILURE() << "write";
            // Closing after one reply means that a client needs a new connection for its next
            // request.
            close(Peer);
        }
    }
    std::string Body;
    int Socket;
    std::atomic<bool> Stop{false};
    std::thread Thread;
};

// LocationLine is a whole header line without its line end. An empty one leaves a blank line
// there, which ends the headers before USN.
inline std::string Answer(const std::string& LocationLine) {
    return "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=120\r\nST: upnp:rootdevice\r\n" + LocationLine +
           "\r\nUSN: uuid:1::upnp:rootdevice\r\n\r\n";
}

// Root names the outermost element in both tags, so a test can give the description a different
// root. Inside is inserted as it stands, without escaping.
inline std::string Description(const std::string& Root, const std::string& Inside) {
    return "<?xml version=\"1.0\"?>\r\n<" + Root + " xmlns=\"urn:schemas-upnp-org:device-1-0\"><device>" + Inside +
           "</device></" + Root + ">";
}

inline const std::string TwoServices =
    "<friendlyName>Gateway</friendlyName><serviceList>"
    "<service><serviceType>urn:schemas-upnp-org:service:Layer3Forwarding:1</serviceType></service>"
    "<service><serviceType>urn:schemas-upnp-org:service:DeviceProtection:1</serviceType></service>"
    "</serviceList>";

// Only loopback and the gateway's own veth pair, and the namespace's host name.
inline bool InsidePrivateNamespace() {
    std::ifstream Devices("/proc/self/net/dev");
    std::string Line;
    for (int Row = 0; std::getline(Devices, Line); ++Row) {
        // The first two rows of this table are headings.
        if (Row < 2) continue;
        const std::string Name = Line.substr(0, Line.find(':'));
        // Names are padded on the left, so "    lo" becomes "lo".
        const std::string Trimmed = Name.substr(Name.find_first_not_of(' '));
        // One further interface is enough to say no, but an expected one that is absent is not
        // noticed here.
        if (Trimmed != "lo" && Trimmed != "vx-ext" && Trimmed != "vx-peer") return false;
    }
    char Host[256] = {};
    // The last byte is held back and stays zero, because gethostname need not terminate a name
    // that it cuts short.
    gethostname(Host, sizeof Host - 1);
    return std::string(Host) == "talvo-netns";
}
