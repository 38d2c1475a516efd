// Library-internal: reading an HTTP response head and body from a connection, behind a
// seam so that tests and fuzzing can play the peer and the clock.
#pragma once

class TalvoHTTP;

class HttpConnection {
public:
    virtual bool Recv(unsigned char* Buffer, int Size, int& Got) = 0;  // as SocketGeneric::Recv
    virtual double Now() = 0;                                          // seconds
    virtual void Pause() = 0;                                          // the 5 ms between polls

protected:
    ~HttpConnection() = default;
};

// Reads the head into Http.Header, the body into Http.Body; true when the whole body came
// before Deadline (a time on the connection's clock).
bool ReadHttpResponse(TalvoHTTP& Http, HttpConnection& Connection, double Deadline);
