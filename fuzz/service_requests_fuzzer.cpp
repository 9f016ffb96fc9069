// The local capture service's outside input: whatever a client sends. The
// first byte picks how the rest is used:
//   0       raw bytes on a connection to the running server (its HTTP parser,
//           bounds and access rules), the sending side then closed;
//   1       the access rules alone, the fields separated by newlines;
//   others  a well-formed request with the rest as its body, to one of the
//           JSON interface's or the SBI face's handlers (the service's own
//           page's origin, so that the rules let it in).
// Every few runs the server must still answer an ordinary request.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "capture_service.h"
#include "event_feed.h"
#include "fake_capture_port.h"
#include "http_server.h"
#include "image_library_forms.h"
#include "preview_hub.h"
#include "request_rules.h"
#include "routes.h"
#include "service_context.h"

namespace {

using namespace livescan::service;

struct Service {
    testing::FakeCapturePort port;
    ImageLibraryForms forms;
    RefusalLog log{[](const std::string&) {}};
    EventFeed events;
    CaptureService readers{port, events};
    PreviewHub preview{port, log};
    std::unique_ptr<HttpServer> server;
    ServiceContext context{readers,
                           preview,
                           events,
                           forms,
                           Settings(),
                           [this] { return server->Port(); },
                           [this] { return server->Stopping(); }};

    static ServiceSettings Settings() {
        ServiceSettings settings;
        // Captures end within a few frames, so that a run stays short.
        settings.defaultDeadlineMs = 20;
        settings.maxDeadlineMs = 50;
        settings.previewLimitMs = 30;
        settings.sbiStreamDefaultMs = 30;
        settings.sbiStreamLimitMs = 50;
        return settings;
    }

    Service() {
        port.SetFrameInterval(1);
        port.SetQualities({10, 40, 70});
        port.SetReaders({testing::FakeCapturePort::Reader("SIM-A"), testing::FakeCapturePort::Reader("SIM-B")});
        ServerLimits limits;
        limits.requestSeconds = 2;
        server = std::make_unique<HttpServer>(limits, AccessPolicy{}, MakeRoutes(context), log);
        std::string error;
        if (!server->Start(0, 0, 0, error)) std::abort();
    }
};

Service& TheService() {
    static Service* service = new Service;  // lives for the process: libFuzzer exits without unwinding
    return *service;
}

// Sends `bytes` (then closes the sending side when `halfClose`) and reads
// until the server closes; the answer's first line. A well-formed request
// asks for the close itself: a client gone before its answer is not one to
// answer.
std::string Exchange(std::uint16_t port, const std::string& bytes, bool halfClose) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    // libFuzzer's timer interrupts the calls now and then: a connect goes on
    // by itself after it, and is waited for.
    bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (!connected && errno == EINTR) {
        pollfd p{fd, POLLOUT, 0};
        int ready;
        while ((ready = poll(&p, 1, 3000)) < 0 && errno == EINTR) {
        }
        int failure = 0;
        socklen_t length = sizeof failure;
        connected = ready > 0 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &failure, &length) == 0 && failure == 0;
    }
    if (connected) {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            sent += static_cast<std::size_t>(n);
        }
        if (halfClose) shutdown(fd, SHUT_WR);
        char buffer[4096];
        pollfd p{fd, POLLIN, 0};
        for (;;) {
            const int ready = poll(&p, 1, 3000);
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) break;
            const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            if (answer.size() < 256) answer.append(buffer, static_cast<std::size_t>(n));
        }
    }
    close(fd);
    return answer.substr(0, answer.find("\r\n"));
}

const char* const kRoutes[][2] = {
    {"POST", "/api/capture"}, {"POST", "/api/cancel"}, {"GET", "/api/readers"},    {"GET", "/api/preview?reader=SIM-A"},
    {"MOSIPDISC", "/device"}, {"MOSIPDINFO", "/info"}, {"RCAPTURE", "/capture"},   {"CAPTURE", "/capture"},
    {"STREAM", "/stream"},    {"GET", "/api/info"},    {"OPTIONS", "/api/capture"}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    Service& service = TheService();
    const std::uint16_t port = service.server->Port();
    const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    if (data[0] == 0) {
        Exchange(port, rest, true);
    } else if (data[0] == 1) {
        std::vector<std::string> fields(8);
        std::size_t field = 0;
        for (char c : rest) {
            if (c == '\n' && field + 1 < fields.size()) {
                ++field;
            } else {
                fields[field] += c;
            }
        }
        RequestHead head;
        head.method = fields[0];
        head.path = fields[1];
        head.host = fields[2];
        head.hasHost = !fields[2].empty();
        head.origin = fields[3];
        head.hasOrigin = !fields[3].empty();
        head.secFetchSite = fields[4];
        head.token = fields[5];
        head.requestMethod = fields[6];
        head.hasRequestMethod = !fields[6].empty();
        head.requestHeaders = fields[7];
        AccessPolicy policy;
        policy.port = port;
        policy.token = "a-token-of-some-length";
        policy.allowedOrigins = {"https://enrol.example.org"};
        const Verdict verdict = Admit(head, policy);
        // Nor a foreign Host.
        std::string name = head.host.substr(0, head.host.rfind(':'));
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) name.erase(0, 1);
        if (verdict.admitted && name != "127.0.0.1" && name != "localhost") std::abort();
        // A foreign Host or origin is never let in.
        if (verdict.admitted && head.hasOrigin && !NormalOrigin(head.origin).empty() &&
            NormalOrigin(head.origin) != "https://enrol.example.org" &&
            NormalOrigin(head.origin).find("://127.0.0.1:") == std::string::npos &&
            NormalOrigin(head.origin).find("://localhost:") == std::string::npos)
            std::abort();
    } else {
        const auto& route = kRoutes[data[0] % (sizeof kRoutes / sizeof kRoutes[0])];
        const std::string request = std::string(route[0]) + " " + route[1] + " HTTP/1.1\r\n" + host +
                                    "Origin: http://127.0.0.1:" + std::to_string(port) +
                                    "\r\nAccess-Control-Request-Method: POST\r\nConnection: close\r\nContent-Length: " +
                                    std::to_string(rest.size()) + "\r\n\r\n" + rest;
        const std::string line = Exchange(port, request, false);
        if (line.rfind("HTTP/1.1 ", 0) != 0) {
            // Every well-formed request is answered.
            std::fprintf(stderr, "no answer to %s %s (\"%s\", errno %d)\n", route[0], route[1], line.c_str(), errno);
            std::abort();
        }
    }
    static unsigned runs = 0;
    if (++runs % 64 == 0) {
        const std::string line = Exchange(port,
                                          "GET /api/info HTTP/1.1\r\n" + host + "Connection: close\r\nOrigin: " +
                                              "http://127.0.0.1:" + std::to_string(port) + "\r\n\r\n",
                                          false);
        if (line != "HTTP/1.1 200 OK") std::abort();
    }
    return 0;
}
