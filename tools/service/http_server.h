// The service's HTTP side on libmicrohttpd: one thread per connection, every
// request through the access rules (request_rules.h) before its handler,
// and bounds on everything a client controls: the request line and headers
// (the connection's memory), the count of headers, the body, the time a
// request may take to arrive, idle connections and the number of them.
// Every refusal goes to the log once, its repeats counted.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <condition_variable>
#include <vector>

#include "refusal_log.h"
#include "request_rules.h"

struct MHD_Daemon;
struct MHD_Connection;

namespace livescan::service {

struct HttpRequest {
    std::string method;
    std::string path;
    std::string version;
    HeaderList headers;  // names in lower case, in the order received
    HeaderList query;    // decoded
    std::string body;

    // The first value of a header (name in lower case), or empty.
    std::string Header(const std::string& name) const;
    // The first value of a query argument, or empty.
    std::string Query(const std::string& name) const;
    bool HasQuery(const std::string& name) const;
};

// A body written as it is made (a preview, an event feed). Read() runs on
// the connection's thread and must come back within about a second, so that
// a stop and a gone client are noticed.
class BodySource {
public:
    virtual ~BodySource() = default;
    // Up to `max` bytes into `out`: the count written (0: nothing yet, call
    // again), or -1 at the end of the body.
    virtual long Read(char* out, std::size_t max) = 0;
};

struct HttpResponse {
    int status = 200;
    std::string contentType;
    std::string body;
    HeaderList headers;
    std::unique_ptr<BodySource> stream;  // when set, streamed instead of `body`
};

using Handler = std::function<HttpResponse(const HttpRequest&)>;

struct ServerLimits {
    std::size_t maxBody = 64 * 1024;
    std::size_t connectionMemory = 32 * 1024;  // request line and headers must fit in half of it
    int maxHeaders = 48;
    unsigned idleSeconds = 15;     // a connection with nothing sent or received is closed
    unsigned requestSeconds = 15;  // from a connection's start or last answer to a whole request
    unsigned maxConnections = 200;
};

class HttpServer {
public:
    HttpServer(ServerLimits limits, AccessPolicy policy, Handler handler, RefusalLog& log);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Listens on 127.0.0.1: on `port`, or when it is 0 on the first free
    // port from `first` to `last` (0, 0: any free port the system gives).
    // False with `error` when no port could be had or the server not start.
    bool Start(std::uint16_t port, std::uint16_t first, std::uint16_t last, std::string& error);
    std::uint16_t Port() const { return port_; }
    // Stops: streams end, connections close; returns once every connection
    // thread has ended.
    void Stop();
    // True from Stop() on: bodies that wait check it.
    bool Stopping() const { return stopping_.load(); }

    // Counters, for the tests and the log.
    struct Counts {
        std::uint64_t requests = 0;
        std::uint64_t refused = 0;
        std::uint64_t cutOff = 0;  // connections closed for taking too long to send a request
        int connections = 0;
    };
    Counts Snapshot() const;

    struct ConnectionWatch;

private:
    friend struct ServerCallbacks;
    void Watchdog();

    ServerLimits limits_;
    AccessPolicy policy_;
    Handler handler_;
    RefusalLog& log_;
    MHD_Daemon* daemon_ = nullptr;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};

    mutable std::mutex watchGuard_;
    std::condition_variable watchWake_;
    std::list<ConnectionWatch*> watches_;
    std::thread watchdog_;
    std::atomic<std::uint64_t> requests_{0};
    std::atomic<std::uint64_t> refused_{0};
    std::atomic<std::uint64_t> cutOff_{0};
};

// A JSON answer with the headers every API answer carries.
HttpResponse JsonResponse(int status, std::string json);
// {"error": code, "message": text}
HttpResponse ErrorResponse(int status, const std::string& code, const std::string& message);

}  // namespace livescan::service
