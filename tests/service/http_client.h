// A plain-socket HTTP client for the tests: it sends exactly the bytes a
// test gives it (malformed ones too), as slowly as it is told, and reads
// the answer with a time limit.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace livescan::service::testing {

struct RawResponse {
    int status = 0;                                            // 0: no answer in time, or the connection closed first
    std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
    std::string body;                                          // de-chunked
    bool closed = false;                                       // the server closed the connection after it

    std::string Header(const std::string& name) const;
    bool HasHeader(const std::string& name) const;
};

class Connection {
public:
    explicit Connection(std::uint16_t port);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool Connected() const { return fd_ >= 0; }
    // False when the server has closed the connection.
    bool Send(const std::string& bytes);
    // One answer: its head, then a body of Content-Length, chunks or up to
    // the close. `timeoutMs` in all.
    RawResponse Read(int timeoutMs);
    // What arrives within `timeoutMs` (at least `atLeast` bytes, or until
    // the close); the raw bytes.
    std::string ReadSome(std::size_t atLeast, int timeoutMs);
    // True when the server closes the connection within `timeoutMs`.
    bool ClosedWithin(int timeoutMs);

private:
    bool Fill(int timeoutMs);  // reads more into buffer_; false on close or time out
    int fd_ = -1;
    std::string buffer_;
    bool peerClosed_ = false;
};

// Sends one request on a new connection and reads its answer.
RawResponse Exchange(std::uint16_t port, const std::string& request, int timeoutMs = 5000);

// A request as browsers send them: Host is 127.0.0.1:port unless `headers`
// name one (a header given with an empty value is left out).
std::string Request(const std::string& method, const std::string& path, std::uint16_t port,
                    std::vector<std::pair<std::string, std::string>> headers = {}, const std::string& body = "");

// The body of a chunked transfer, as far as it has come.
std::string Dechunk(const std::string& chunked);

}  // namespace livescan::service::testing
