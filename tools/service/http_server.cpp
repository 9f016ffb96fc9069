#include "http_server.h"

#include <chrono>
#include <cstring>

#include <microhttpd.h>

#include "listen_socket.h"

namespace livescan::service {

namespace {

using Clock = std::chrono::steady_clock;

std::string Lower(const char* text) {
    std::string lower = text != nullptr ? text : "";
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

std::string Shown(const std::string& text, std::size_t limit = 60) {
    std::string shown;
    for (char c : text.substr(0, limit)) shown += (c >= 0x20 && c < 0x7F) ? c : '?';
    if (text.size() > limit) shown += "...";
    return shown;
}

// One request in flight on a connection.
struct RequestState {
    HttpRequest request;
    HeaderList cors;        // the rules' CORS headers, for the answer
    bool refused = false;   // an answer is queued; the rest of the body is dropped
    bool tooLarge = false;  // the body outgrew its bound: dropped, and refused once it has ended
};

struct HeaderScan {
    HttpRequest* request;
    int count = 0;
    int origins = 0;
    int hosts = 0;
};

}  // namespace

struct HttpServer::ConnectionWatch {
    MHD_socket fd;
    Clock::time_point since;
    bool answering = false;    // the request has arrived: its handler or body has the connection
    bool requestLine = false;  // a request line arrived since `since`
    bool cut = false;
};

struct ServerCallbacks {
    static void NotifyConnection(void* cls, MHD_Connection* connection, void** socketContext,
                                 MHD_ConnectionNotificationCode code) {
        auto* server = static_cast<HttpServer*>(cls);
        std::lock_guard<std::mutex> hold(server->watchGuard_);
        if (code == MHD_CONNECTION_NOTIFY_STARTED) {
            const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
            auto* watch =
                new HttpServer::ConnectionWatch{info != nullptr ? info->connect_fd : MHD_INVALID_SOCKET, Clock::now()};
            server->watches_.push_back(watch);
            *socketContext = watch;
        } else if (*socketContext != nullptr) {
            // Called before the socket is closed: the watchdog, holding the
            // same guard, never touches a descriptor after its close.
            auto* watch = static_cast<HttpServer::ConnectionWatch*>(*socketContext);
            server->watches_.remove(watch);
            delete watch;
            *socketContext = nullptr;
        }
    }

    static HttpServer::ConnectionWatch* WatchOf(MHD_Connection* connection) {
        const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
        return info != nullptr ? static_cast<HttpServer::ConnectionWatch*>(info->socket_context) : nullptr;
    }

    static void* UriLog(void* cls, const char*, MHD_Connection* connection) {
        auto* server = static_cast<HttpServer*>(cls);
        std::lock_guard<std::mutex> hold(server->watchGuard_);
        if (HttpServer::ConnectionWatch* watch = WatchOf(connection)) watch->requestLine = true;
        return nullptr;
    }

    static void Completed(void* cls, MHD_Connection* connection, void** context, MHD_RequestTerminationCode) {
        auto* server = static_cast<HttpServer*>(cls);
        delete static_cast<RequestState*>(*context);
        *context = nullptr;
        std::lock_guard<std::mutex> hold(server->watchGuard_);
        if (HttpServer::ConnectionWatch* watch = WatchOf(connection)) {
            watch->answering = false;
            watch->requestLine = false;
            watch->since = Clock::now();
        }
    }

    static void Logger(void* cls, const char* format, va_list arguments) {
        auto* server = static_cast<HttpServer*>(cls);
        char text[512];
        std::vsnprintf(text, sizeof text, format, arguments);
        std::string line = text;
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        server->log_.Refusal("HTTP library: " + line);
    }

    static MHD_Result ScanHeader(void* cls, MHD_ValueKind, const char* key, const char* value) {
        auto* scan = static_cast<HeaderScan*>(cls);
        ++scan->count;
        std::string name = Lower(key);
        if (name == "origin") ++scan->origins;
        if (name == "host") ++scan->hosts;
        scan->request->headers.emplace_back(std::move(name), value != nullptr ? value : "");
        return MHD_YES;
    }

    static MHD_Result ScanQuery(void* cls, MHD_ValueKind, const char* key, const char* value) {
        auto* request = static_cast<HttpRequest*>(cls);
        request->query.emplace_back(key != nullptr ? key : "", value != nullptr ? value : "");
        return MHD_YES;
    }

    static ssize_t ReadBody(void* cls, uint64_t, char* buffer, size_t max) {
        auto* source = static_cast<BodySource*>(cls);
        const long n = source->Read(buffer, max);
        if (n < 0) return MHD_CONTENT_READER_END_OF_STREAM;
        return static_cast<ssize_t>(n);
    }

    static void FreeBody(void* cls) { delete static_cast<BodySource*>(cls); }

    static MHD_Result Queue(MHD_Connection* connection, HttpResponse response, bool close) {
        MHD_Response* reply = nullptr;
        if (response.stream) {
            reply = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 16 * 1024, ReadBody, response.stream.release(),
                                                      FreeBody);
        } else {
            reply = MHD_create_response_from_buffer(response.body.size(), response.body.data(), MHD_RESPMEM_MUST_COPY);
        }
        if (reply == nullptr) return MHD_NO;
        if (!response.contentType.empty()) MHD_add_response_header(reply, "Content-Type", response.contentType.c_str());
        MHD_add_response_header(reply, "X-Content-Type-Options", "nosniff");
        for (const auto& [name, value] : response.headers) MHD_add_response_header(reply, name.c_str(), value.c_str());
        if (close) MHD_add_response_header(reply, "Connection", "close");
        const MHD_Result queued = MHD_queue_response(connection, static_cast<unsigned>(response.status), reply);
        MHD_destroy_response(reply);
        return queued;
    }

    static MHD_Result Refuse(HttpServer* server, MHD_Connection* connection, const HttpRequest& request, int status,
                             const std::string& reason, HeaderList headers = {}) {
        ++server->refused_;
        server->log_.Refusal(request.method.substr(0, 16) + " " + Shown(request.path) + ": " + reason);
        HttpResponse response = ErrorResponse(status, "refused", reason);
        for (auto& header : headers) response.headers.push_back(std::move(header));
        return Queue(connection, std::move(response), true);
    }

    static MHD_Result Access(void* cls, MHD_Connection* connection, const char* url, const char* method,
                             const char* version, const char* uploadData, size_t* uploadSize, void** context) {
        auto* server = static_cast<HttpServer*>(cls);
        auto* state = static_cast<RequestState*>(*context);
        if (state == nullptr) {
            state = new RequestState;
            *context = state;
            ++server->requests_;
            HttpRequest& request = state->request;
            request.method = method != nullptr ? method : "";
            request.path = url != nullptr ? url : "";
            request.version = version != nullptr ? version : "";
            HeaderScan scan{&request};
            MHD_get_connection_values(connection, MHD_HEADER_KIND, ScanHeader, &scan);
            MHD_get_connection_values(connection, MHD_GET_ARGUMENT_KIND, ScanQuery, &request);
            state->refused = true;
            if (scan.count > server->limits_.maxHeaders)
                return Refuse(
                    server, connection, request, 431,
                    std::to_string(scan.count) + " headers, more than " + std::to_string(server->limits_.maxHeaders));
            if (scan.origins > 1 || scan.hosts > 1)
                return Refuse(server, connection, request, 400, "more than one Origin or Host header");

            RequestHead head;
            head.method = request.method;
            head.path = request.path;
            for (const auto& [name, value] : request.headers) {
                if (name == "host") head.host = value, head.hasHost = true;
                if (name == "origin") head.origin = value, head.hasOrigin = true;
                if (name == "sec-fetch-site") head.secFetchSite = value;
                if (name == "x-livescan-token") head.token = value;
                if (name == "authorization" && value.rfind("Bearer ", 0) == 0 && head.token.empty())
                    head.token = value.substr(7);
                if (name == "access-control-request-method") head.requestMethod = value, head.hasRequestMethod = true;
                if (name == "access-control-request-headers") head.requestHeaders = value;
                if (name == "access-control-request-private-network") head.requestPrivateNetwork = value == "true";
            }
            if (head.token.empty()) head.token = request.Query("token");
            Verdict verdict = Admit(head, server->policy_);
            if (!verdict.admitted) return Refuse(server, connection, request, verdict.status, verdict.reason);
            if (verdict.preflightAnswered) {
                HttpResponse response;
                response.status = 204;
                response.headers = std::move(verdict.headers);
                return Queue(connection, std::move(response), false);
            }
            const std::string length = request.Header("content-length");
            if (!length.empty() &&
                (length.size() > 12 || std::strtoull(length.c_str(), nullptr, 10) > server->limits_.maxBody))
                return Refuse(
                    server, connection, request, 413,
                    "a body of " + Shown(length, 20) + " bytes, more than " + std::to_string(server->limits_.maxBody));
            state->refused = false;
            state->cors = std::move(verdict.headers);
            return MHD_YES;
        }
        if (*uploadSize != 0) {
            // The library takes an answer only before or after the body:
            // one too long is read to its end (the watchdog bounds how long
            // that may take) and dropped.
            if (!state->refused && !state->tooLarge) {
                if (state->request.body.size() + *uploadSize > server->limits_.maxBody) {
                    state->tooLarge = true;
                    state->request.body.clear();
                } else {
                    state->request.body.append(uploadData, *uploadSize);
                }
            }
            *uploadSize = 0;
            return MHD_YES;
        }
        if (state->refused) return MHD_YES;
        if (state->tooLarge) {
            state->refused = true;
            return Refuse(server, connection, state->request, 413,
                          "a body longer than " + std::to_string(server->limits_.maxBody) + " bytes");
        }
        {
            std::lock_guard<std::mutex> hold(server->watchGuard_);
            if (HttpServer::ConnectionWatch* watch = WatchOf(connection)) watch->answering = true;
        }
        HttpResponse response;
        try {
            response = server->handler_(state->request);
        } catch (const std::exception& failure) {
            server->log_.Line(std::string("a handler failed: ") + failure.what());
            response = ErrorResponse(500, "internal", "the service failed to answer");
        }
        for (auto& header : state->cors) response.headers.push_back(header);
        return Queue(connection, std::move(response), false);
    }
};

std::string HttpRequest::Header(const std::string& name) const {
    for (const auto& [key, value] : headers)
        if (key == name) return value;
    return {};
}

std::string HttpRequest::Query(const std::string& name) const {
    for (const auto& [key, value] : query)
        if (key == name) return value;
    return {};
}

bool HttpRequest::HasQuery(const std::string& name) const {
    for (const auto& entry : query)
        if (entry.first == name) return true;
    return false;
}

HttpResponse JsonResponse(int status, std::string json) {
    HttpResponse response;
    response.status = status;
    response.contentType = "application/json";
    response.body = std::move(json);
    response.headers.emplace_back("Cache-Control", "no-store");
    return response;
}

HttpResponse ErrorResponse(int status, const std::string& code, const std::string& message) {
    std::string escaped;
    for (char c : message) {
        if (c == '"' || c == '\\') {
            escaped += '\\';
            escaped += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            escaped += ' ';
        } else {
            escaped += c;
        }
    }
    return JsonResponse(status, "{\"error\":\"" + code + "\",\"message\":\"" + escaped + "\"}");
}

HttpServer::HttpServer(ServerLimits limits, AccessPolicy policy, Handler handler, RefusalLog& log)
    : limits_(limits), policy_(std::move(policy)), handler_(std::move(handler)), log_(log) {
}

HttpServer::~HttpServer() {
    Stop();
}

bool HttpServer::Start(std::uint16_t port, std::uint16_t first, std::uint16_t last, std::string& error) {
    ListenSocket socket = OpenLoopbackListener(port, first, last, error);
    if (!socket.valid) return false;
    port_ = socket.port;
    policy_.port = port_;
    stopping_ = false;
    const unsigned flags = MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_POLL |
                           MHD_USE_ERROR_LOG | MHD_USE_ITC;
    daemon_ = MHD_start_daemon(flags, 0, nullptr, nullptr, &ServerCallbacks::Access, this,                         //
                               MHD_OPTION_EXTERNAL_LOGGER, &ServerCallbacks::Logger, this,                         //
                               MHD_OPTION_LISTEN_SOCKET, static_cast<MHD_socket>(socket.handle),                   //
                               MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<size_t>(limits_.connectionMemory),  //
                               MHD_OPTION_CONNECTION_LIMIT, static_cast<unsigned>(limits_.maxConnections),         //
                               MHD_OPTION_CONNECTION_TIMEOUT, static_cast<unsigned>(limits_.idleSeconds),          //
                               MHD_OPTION_NOTIFY_COMPLETED, &ServerCallbacks::Completed, this,                     //
                               MHD_OPTION_NOTIFY_CONNECTION, &ServerCallbacks::NotifyConnection, this,             //
                               MHD_OPTION_URI_LOG_CALLBACK, &ServerCallbacks::UriLog, this,                        //
                               MHD_OPTION_STRICT_FOR_CLIENT, 1,                                                    //
                               MHD_OPTION_END);
    if (daemon_ == nullptr) {
        CloseListener(socket);
        error = "the HTTP server did not start";
        return false;
    }
    watchdog_ = std::thread([this] { Watchdog(); });
    return true;
}

void HttpServer::Stop() {
    if (daemon_ == nullptr) return;
    stopping_ = true;
    {
        std::lock_guard<std::mutex> hold(watchGuard_);
        watchWake_.notify_all();
    }
    if (watchdog_.joinable()) watchdog_.join();
    // The listening socket was handed over: MHD closes it.
    MHD_stop_daemon(daemon_);
    daemon_ = nullptr;
    log_.Flush();
}

void HttpServer::Watchdog() {
    const auto limit = std::chrono::seconds(limits_.requestSeconds);
    auto lastFlush = Clock::now();
    std::unique_lock<std::mutex> hold(watchGuard_);
    while (!stopping_) {
        watchWake_.wait_for(hold, std::chrono::milliseconds(200));
        const auto now = Clock::now();
        for (ConnectionWatch* watch : watches_) {
            if (watch->answering || watch->cut || now - watch->since < limit) continue;
            // A request that has not arrived in full in time; an idle
            // connection is closed the same way, without a word in the log.
            watch->cut = true;
            ++cutOff_;
            if (watch->requestLine)
                log_.Refusal("a request that took more than " + std::to_string(limits_.requestSeconds) +
                             " s to arrive");
            ShutDownSocket(static_cast<std::intptr_t>(watch->fd));
        }
        if (now - lastFlush > std::chrono::seconds(1)) {
            lastFlush = now;
            log_.Flush();
        }
    }
}

HttpServer::Counts HttpServer::Snapshot() const {
    Counts counts;
    counts.requests = requests_;
    counts.refused = refused_;
    counts.cutOff = cutOff_;
    std::lock_guard<std::mutex> hold(watchGuard_);
    counts.connections = static_cast<int>(watches_.size());
    return counts;
}

}  // namespace livescan::service
