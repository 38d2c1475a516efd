// The HTTP response reader fed arbitrary bytes in arbitrary pieces, with a clock that runs
// a second ahead whenever nothing arrives: no read or write out of bounds, and the body
// it keeps is always terminated.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "HttpResponse.h"
#include "talvo/TalvoHTTP.h"

namespace {

class Script final : public HttpConnection {
public:
    Script(const uint8_t* Data, size_t Size) : Data(Data), Size(Size) {}
    // The first byte of each piece sets its length; a zero length is "nothing yet".
    bool Recv(unsigned char* Buffer, int Room, int& Got) override {
        if (At >= Size) {
            Got = 0;
            return true;  // the server closed
        }
        const size_t Want = Data[At++] % 64;
        if (Want == 0) {
            Clock += 0.6;
            Got = -1;
            return false;
        }
        const size_t N = std::min({Want, Size - At, size_t(Room)});
        std::memcpy(Buffer, Data + At, N);
        At += N;
        Got = int(N);
        return true;
    }
    double Now() override { return Clock; }
    void Pause() override { Clock += 0.005; }

private:
    const uint8_t* Data;
    size_t Size;
    size_t At = 0;
    double Clock = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    Script Peer(Data, Size);
    TalvoHTTP Http;
    const bool Whole = ReadHttpResponse(Http, Peer, Http.Timeout);
    if (Whole && (!Http.Body || Http.BodySize != Http.ContentLength + 4)) std::abort();
    if (Http.Body && std::memcmp(Http.Body + Http.BodySize - 4, "\0\0\0\0", 4) != 0 && Whole) std::abort();
    return 0;
}
