// Malformed and hostile requests against the real HTTP server: each gets a
// clear error (or the connection is closed), nothing reaches the capture
// side that should not, nothing is held past its bound, and the service
// answers the next request as if nothing had happened.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "http_client.h"
#include "service_fixture.h"

namespace livescan::service::testing {
namespace {

std::string Own(std::uint16_t port) {
    return "http://127.0.0.1:" + std::to_string(port);
}

// The service still answers an ordinary request.
void ExpectHealthy(std::uint16_t port) {
    const RawResponse response = Exchange(port, Request("GET", "/api/info", port, {{"Origin", Own(port)}}));
    EXPECT_EQ(response.status, 200);
}

struct Malformed {
    const char* name;
    std::function<std::string(std::uint16_t)> request;
    std::vector<int> statuses;  // any of these; 0: the connection closed without an answer
    bool reachesPort;           // may the capture side be asked at all
};

TEST(HostileInput, MalformedRequestsGetClearErrors) {
    const std::vector<Malformed> cases = {
        {"a header of 40 KB",
         [](std::uint16_t p) {
             return Request("GET", "/api/info", p, {{"X-Big", std::string(40000, 'a')}});
         },
         {431},
         false},
        {"a request line of 40 KB",
         [](std::uint16_t p) { return Request("GET", "/api/info?" + std::string(40000, 'a'), p); },
         {414},
         false},
        {"100 headers",
         [](std::uint16_t p) {
             std::vector<std::pair<std::string, std::string>> headers;
             for (int i = 0; i < 100; ++i) headers.emplace_back("X-H" + std::to_string(i), "1");
             headers.emplace_back("Origin", Own(p));
             return Request("GET", "/api/info", p, headers);
         },
         {431},
         false},
        {"a Content-Length of 100 GB",
         [](std::uint16_t p) {
             return "POST /api/capture HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(p) + "\r\nOrigin: " + Own(p) +
                    "\r\nContent-Length: 100000000000\r\n\r\n{";
         },
         {413},
         false},
        {"a negative Content-Length",
         [](std::uint16_t p) {
             return "POST /api/capture HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(p) + "\r\nOrigin: " + Own(p) +
                    "\r\nContent-Length: -5\r\n\r\n{}";
         },
         {400},
         false},
        {"a Content-Length that is not a number",
         [](std::uint16_t p) {
             return "POST /api/capture HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(p) + "\r\nOrigin: " + Own(p) +
                    "\r\nContent-Length: twelve\r\n\r\n{}";
         },
         {400},
         false},
        {"a chunked body of 100 KB",
         [](std::uint16_t p) {
             std::string request = "POST /api/capture HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(p) +
                                   "\r\nOrigin: " + Own(p) + "\r\nTransfer-Encoding: chunked\r\n\r\n";
             for (int i = 0; i < 25; ++i) request += "1000\r\n" + std::string(4096, ' ') + "\r\n";
             return request + "0\r\n\r\n";
         },
         {413},
         false},
        {"an unknown verb",
         [](std::uint16_t p) {
             return Request("BREW", "/api/readers", p, {{"Origin", Own(p)}});
         },
         {405},
         false},
        {"a verb of symbols",
         [](std::uint16_t p) {
             return Request("G@T", "/api/readers", p, {{"Origin", Own(p)}});
         },
         {400, 405},
         false},
        {"an SBI verb at the wrong path",
         [](std::uint16_t p) {
             return Request("RCAPTURE", "/device", p, {{"Origin", Own(p)}}, "{}");
         },
         {404},
         false},
        {"a TLS hello",
         [](std::uint16_t) { return std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11) + "\r\n\r\n"; },
         {400, 0},
         false},
        {"an HTTP/2 preface",
         [](std::uint16_t) { return std::string("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"); },
         {400, 505, 0},
         false},
        {"a header line without a colon",
         [](std::uint16_t p) {
             return "GET /api/info HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(p) + "\r\nNoColonHere\r\n\r\n";
         },
         {400},
         false},
        {"bad JSON",
         [](std::uint16_t p) {
             return Request("POST", "/api/capture", p, {{"Origin", Own(p)}}, "{\"deadlineMs\": 10");
         },
         {400},
         false},
        {"JSON that is not an object",
         [](std::uint16_t p) {
             return Request("POST", "/api/capture", p, {{"Origin", Own(p)}}, "[1,2,3]");
         },
         {400},
         false},
        {"JSON nested 20,000 deep",
         [](std::uint16_t p) {
             return Request("POST", "/api/capture", p, {{"Origin", Own(p)}},
                            "{\"formats\":" + std::string(20000, '[') + std::string(20000, ']') + "}");
         },
         {400},
         false},
        {"bytes that are not UTF-8 in a string",
         [](std::uint16_t p) {
             return Request("POST", "/api/capture", p, {{"Origin", Own(p)}}, "{\"reader\":\"\xff\xfe\"}");
         },
         {400},
         false},
        {"a deadline of years",
         [](std::uint16_t p) {
             return Request("POST", "/api/capture", p, {{"Origin", Own(p)}}, "{\"deadlineMs\":94608000000}");
         },
         {400},
         false},
        {"a deadline beyond 64 bits",
         [](std::uint16_t p) {
             return Request("POST", "/api/capture", p, {{"Origin", Own(p)}},
                            "{\"deadlineMs\":184467440737095516160000}");
         },
         {400},
         false},
        {"a negative deadline",
         [](std::uint16_t p) {
             return Request("POST", "/api/capture", p, {{"Origin", Own(p)}}, "{\"deadlineMs\":-1}");
         },
         {400},
         false},
        {"a deadline as text",
         [](std::uint16_t p) {
             return Request("POST", "/api/capture", p, {{"Origin", Own(p)}}, "{\"deadlineMs\":\"1000\"}");
         },
         {400},
         false},
        {"an unknown format",
         [](std::uint16_t p) {
             return Request("POST", "/api/capture", p, {{"Origin", Own(p)}}, "{\"formats\":[\"bmp\"]}");
         },
         {400},
         false},
        {"an unknown field",
         [](std::uint16_t p) {
             return Request("POST", "/api/capture", p, {{"Origin", Own(p)}}, "{\"deadline\":100}");
         },
         {400},
         false},
        {"a cancel without a reader",
         [](std::uint16_t p) {
             return Request("POST", "/api/cancel", p, {{"Origin", Own(p)}}, "{}");
         },
         {400},
         false},
    };
    ServiceUnderTest service;
    const std::uint16_t port = service.Port();
    for (const Malformed& c : cases) {
        SCOPED_TRACE(c.name);
        const int before = service.port.CaptureCalls() + service.port.PreviewCalls();
        const RawResponse response = Exchange(port, c.request(port), 5000);
        bool expected = false;
        for (int status : c.statuses) expected = expected || response.status == status;
        EXPECT_TRUE(expected) << "status " << response.status << ": " << response.body;
        if (!c.reachesPort) {
            EXPECT_EQ(service.port.CaptureCalls() + service.port.PreviewCalls(), before);
        }
        ExpectHealthy(port);
    }
    // The JSON errors say what is wrong.
    const RawResponse years =
        Exchange(port, Request("POST", "/api/capture", port, {{"Origin", Own(port)}}, "{\"deadlineMs\":94608000000}"));
    EXPECT_NE(years.body.find("deadlineMs must be from 0 to 120000"), std::string::npos) << years.body;
    const RawResponse deep = Exchange(port, Request("POST", "/api/capture", port, {{"Origin", Own(port)}},
                                                    std::string(100, '[') + std::string(100, ']')));
    EXPECT_NE(deep.body.find("nests deeper"), std::string::npos) << deep.body;
}

TEST(HostileInput, SbiFieldsOutOfBoundsAreRefusedWithTheirCodes) {
    ServiceUnderTest service;
    const std::uint16_t port = service.Port();
    struct SbiCase {
        const char* body;
        const char* code;
    };
    const SbiCase cases[] = {
        {R"({"transactionId":"t1","bio":[{"type":"Finger","count":1}]})", "501"},  // too short an id
        {R"({"transactionId":"tx-1","timeout":"99999999999999999999","bio":[{"type":"Finger","count":1}]})", "501"},
        {R"({"transactionId":"tx-1","bio":[{"type":"Finger","count":"2"}]})", "109"},
        {R"({"transactionId":"tx-1","bio":[{"type":"Finger","count":1},{"type":"Finger","count":1}]})", "109"},
        {R"({"transactionId":"tx-1","bio":[{"type":"Iris","count":1}]})", "501"},
        {R"({"transactionId":"tx-1","bio":[{"type":"Finger","count":1,"requestedScore":101}]})", "501"},
        {R"({"transactionId":"tx-1","bio":[{"type":"Finger","count":1,"bioSubType":["Left Toe"]}]})", "501"},
        {R"({"transactionId":"tx/1","bio":[{"type":"Finger","count":1}]})", "501"},
        {R"({"transactionId":"tx-1","env":"Mars","bio":[{"type":"Finger","count":1}]})", "501"},
        {R"({"transactionId":"tx-1","bio":[]})", "501"},
        {"not json", "501"},
    };
    for (const SbiCase& c : cases) {
        SCOPED_TRACE(c.body);
        const RawResponse response =
            Exchange(port, Request("RCAPTURE", "/capture", port, {{"Origin", Own(port)}}, c.body));
        EXPECT_EQ(response.status, 200);
        EXPECT_NE(response.body.find(std::string("\"errorCode\":\"") + c.code + "\""), std::string::npos)
            << response.body;
    }
    std::string customOpts = "{";
    for (int i = 0; i < 51; ++i) customOpts += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":\"v\"";
    customOpts += "}";
    const RawResponse many = Exchange(
        port,
        Request("RCAPTURE", "/capture", port, {{"Origin", Own(port)}},
                R"({"transactionId":"tx-1","bio":[{"type":"Finger","count":1}],"customOpts":)" + customOpts + "}"));
    EXPECT_NE(many.body.find("\"errorCode\":\"501\""), std::string::npos) << many.body;
    EXPECT_EQ(service.port.CaptureCalls(), 0);
}

TEST(HostileInput, SlowSendersAreCutOffAtTheirBound) {
    ServerLimits limits;
    limits.requestSeconds = 1;
    ServiceUnderTest service({}, limits);
    const std::uint16_t port = service.Port();
    const auto start = std::chrono::steady_clock::now();

    // A request's head one byte at a time; another in its body; an idle
    // connection.
    Connection head(port);
    Connection body(port);
    Connection idle(port);
    ASSERT_TRUE(head.Connected() && body.Connected() && idle.Connected());
    const std::string request = Request("GET", "/api/info", port, {{"Origin", Own(port)}});
    ASSERT_TRUE(body.Send("POST /api/capture HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                          "\r\nOrigin: " + Own(port) + "\r\nContent-Length: 100\r\n\r\n{"));
    bool cut = false;
    for (std::size_t i = 0; i < request.size() && !cut; ++i) {
        cut = !head.Send(request.substr(i, 1)) || head.ClosedWithin(150);
        // Meanwhile the service answers everyone else.
        if (i == 2) ExpectHealthy(port);
    }
    EXPECT_TRUE(cut || head.ClosedWithin(2000));
    EXPECT_TRUE(body.ClosedWithin(2000));
    EXPECT_TRUE(idle.ClosedWithin(2000));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, 4.0);
    EXPECT_GE(service.Server().Snapshot().cutOff, 3u);
    EXPECT_EQ(service.port.CaptureCalls(), 0);
    EXPECT_GE(service.LogLinesContaining("to arrive"), 1);
    ExpectHealthy(port);
}

TEST(HostileInput, ConnectionsBeyondTheLimitAreTurnedAwayAndTheServiceRecovers) {
    ServerLimits limits;
    limits.maxConnections = 20;
    ServiceUnderTest service({}, limits);
    const std::uint16_t port = service.Port();
    std::vector<std::unique_ptr<Connection>> held;
    for (int i = 0; i < 40; ++i) held.push_back(std::make_unique<Connection>(port));
    // The ones beyond the limit are closed at once.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    int closed = 0;
    for (auto& connection : held) closed += connection->ClosedWithin(0) ? 1 : 0;
    EXPECT_GE(closed, 20);
    held.clear();
    // Wait for the server to see them go.
    for (int i = 0; i < 50 && service.Server().Snapshot().connections > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(service.Server().Snapshot().connections, 0);
    ExpectHealthy(port);
}

}  // namespace
}  // namespace livescan::service::testing
