# Loopback HTTP answers for the talvo tool's fetch tests, one behaviour per path, served
# for at most 60 seconds. Writes "PORT FULL CLOSED" to the file named by its argument:
# the server's port, a port whose listen queue is full (connections time out), and a
# port that nothing listens on (connections are refused).
import os, socket, sys, threading, time

here = os.path.dirname(os.path.abspath(__file__))
sample = open(os.path.join(here, "sample.xml"), "rb").read()

def head(status, length=None):
    lines = ["HTTP/1.1 %s" % status, "Content-Type: text/xml"]
    if length is not None:
        lines.append("Content-Length: %d" % length)
    return ("\r\n".join(lines) + "\r\n\r\n").encode()

def answer(conn, path):
    if path == "/sample.xml":
        conn.sendall(head("200 OK", len(sample)) + sample)
    elif path == "/missing":
        conn.sendall(head("404 Not Found", 9) + b"not found")
    elif path == "/nolength":
        conn.sendall(head("200 OK") + b"<a/>")
    elif path == "/short":
        conn.sendall(head("200 OK", 100) + b"<a/>")
    elif path == "/silent":
        time.sleep(3)
    elif path == "/drip":  # a byte every quarter second, never within a short limit
        conn.sendall(head("200 OK", 40))
        for _ in range(40):
            time.sleep(0.25)
            conn.sendall(b"x")
    # any other path: closed without a word

def serve(conn):
    with conn:
        request = b""
        while b"\r\n\r\n" not in request:
            data = conn.recv(4096)
            if not data:
                return
            request += data
        answer(conn, request.split(b" ")[1].decode())

server = socket.socket()
server.bind(("127.0.0.1", 0))
server.listen(8)
# A queue of one, filled by a connection nobody accepts: further handshakes are dropped.
full = socket.socket()
full.bind(("127.0.0.1", 0))
full.listen(0)
fillers = []
for _ in range(3):
    filler = socket.socket()
    filler.setblocking(False)
    filler.connect_ex(full.getsockname())
    fillers.append(filler)
closed = socket.socket()
closed.bind(("127.0.0.1", 0))
closed_port = closed.getsockname()[1]
closed.close()
with open(sys.argv[1], "w") as f:
    f.write("%d %d %d\n" % (server.getsockname()[1], full.getsockname()[1], closed_port))
server.settimeout(60)
deadline = time.time() + 60
while time.time() < deadline:
    try:
        conn, _ = server.accept()
    except socket.timeout:
        break
    threading.Thread(target=serve, args=(conn,), daemon=True).start()
