// The access rules over the real HTTP server: each case is a request as a
// hostile page, a rebound DNS name, a native program or the service's own
// page would send it, and what must come back. A refused request must never
// reach the capture side: the port's double counts every call.
#include <gtest/gtest.h>

#include <functional>

#include "http_client.h"
#include "request_rules.h"
#include "service_fixture.h"

namespace livescan::service::testing {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Case {
    const char* name;
    std::function<std::string(std::uint16_t port)> request;
    int status;
    // The origin the answer's Access-Control-Allow-Origin must name; empty:
    // the answer must carry none.
    std::function<std::string(std::uint16_t port)> allowOrigin;
};

std::string Own(std::uint16_t port) {
    return "http://127.0.0.1:" + std::to_string(port);
}

std::string None(std::uint16_t) {
    return {};
}

AccessPolicy Configured() {
    AccessPolicy policy;
    policy.allowedOrigins = {"https://enrol.example.org"};
    return policy;
}

void RunCases(const std::vector<Case>& cases, const AccessPolicy& policy) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ServiceUnderTest service(policy);
        const std::uint16_t port = service.Port();
        const RawResponse response = Exchange(port, c.request(port));
        EXPECT_EQ(response.status, c.status);
        const std::string origin = c.allowOrigin(port);
        if (origin.empty()) {
            EXPECT_FALSE(response.HasHeader("access-control-allow-origin"));
        } else {
            EXPECT_EQ(response.Header("access-control-allow-origin"), origin);
            EXPECT_NE(response.Header("vary").find("Origin"), std::string::npos);
        }
        if (c.status >= 400) {
            EXPECT_EQ(service.port.Calls(), 0) << "a refused request reached the capture side";
            EXPECT_EQ(service.LogLinesContaining("refused"), 1);
            EXPECT_TRUE(response.closed);
        }
    }
}

TEST(AccessRules, OriginsHostsAndRequestsWithoutOrigin) {
    const std::vector<Case> cases = {
        {"a foreign page",
         [](std::uint16_t p) {
             return Request("GET", "/api/readers", p, {{"Origin", "https://evil.example"}});
         },
         403, None},
        {"a sandboxed page (Origin null)",
         [](std::uint16_t p) {
             return Request("GET", "/api/readers", p, {{"Origin", "null"}});
         },
         403, None},
        {"the service's own page",
         [](std::uint16_t p) {
             return Request("GET", "/api/readers", p, {{"Origin", Own(p)}});
         },
         200, Own},
        {"the own page as localhost",
         [](std::uint16_t p) {
             return Request(
                 "GET", "/api/readers", p,
                 {{"Host", "localhost:" + std::to_string(p)}, {"Origin", "http://localhost:" + std::to_string(p)}});
         },
         200, [](std::uint16_t p) { return "http://localhost:" + std::to_string(p); }},
        {"a page of another port on 127.0.0.1",
         [](std::uint16_t p) {
             return Request("GET", "/api/readers", p, {{"Origin", "http://127.0.0.1:" + std::to_string(p + 1)}});
         },
         403, None},
        {"a configured origin",
         [](std::uint16_t p) {
             return Request("GET", "/api/readers", p, {{"Origin", "https://enrol.example.org"}});
         },
         200, [](std::uint16_t) { return std::string("https://enrol.example.org"); }},
        {"a configured origin's look-alike",
         [](std::uint16_t p) {
             return Request("GET", "/api/readers", p, {{"Origin", "https://enrol.example.org.evil.example"}});
         },
         403, None},
        {"a configured origin over plain http",
         [](std::uint16_t p) {
             return Request("GET", "/api/readers", p, {{"Origin", "http://enrol.example.org"}});
         },
         403, None},
        {"a rebound DNS name with the own origin's claims",
         [](std::uint16_t p) {
             return Request("GET", "/api/readers", p,
                            {{"Host", "attacker.example:" + std::to_string(p)}, {"Sec-Fetch-Site", "same-origin"}});
         },
         403, None},
        {"Host naming another port",
         [](std::uint16_t p) {
             return Request("GET", "/api/readers", p,
                            {{"Host", "127.0.0.1:" + std::to_string(p + 1)}, {"Origin", Own(p)}});
         },
         403, None},
        {"Host naming a private address",
         [](std::uint16_t p) {
             return Request("GET", "/api/readers", p,
                            {{"Host", "192.168.1.10:" + std::to_string(p)}, {"Sec-Fetch-Site", "same-origin"}});
         },
         403, None},
        {"no Host (HTTP/1.0)", [](std::uint16_t) { return std::string("GET /api/readers HTTP/1.0\r\n\r\n"); }, 400,
         None},
        {"two Origin headers",
         [](std::uint16_t p) {
             return "GET /api/readers HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(p) + "\r\nOrigin: " + Own(p) +
                    "\r\nOrigin: https://evil.example\r\n\r\n";
         },
         400, None},
        {"no Origin, no browser's word (a native program)",
         [](std::uint16_t p) { return Request("GET", "/api/readers", p); }, 403, None},
        {"no Origin from a foreign page's <img> of the preview",
         [](std::uint16_t p) {
             return Request("GET", "/api/preview?reader=SIM-A", p,
                            {{"Sec-Fetch-Site", "cross-site"}, {"Sec-Fetch-Dest", "image"}});
         },
         403, None},
        {"no Origin from the same site, another port",
         [](std::uint16_t p) {
             return Request("GET", "/api/readers", p, {{"Sec-Fetch-Site", "same-site"}});
         },
         403, None},
        {"no Origin, typed into the address bar",
         [](std::uint16_t p) {
             return Request("GET", "/api/readers", p, {{"Sec-Fetch-Site", "none"}});
         },
         403, None},
        {"no Origin from the own page",
         [](std::uint16_t p) {
             return Request("GET", "/api/readers", p, {{"Sec-Fetch-Site", "same-origin"}});
         },
         200, None},
        {"the page itself, from anywhere",
         [](std::uint16_t p) {
             return Request("GET", "/", p, {{"Sec-Fetch-Site", "cross-site"}});
         },
         200, None},
        {"a capture from a foreign page",
         [](std::uint16_t p) {
             return Request("POST", "/api/capture", p,
                            {{"Origin", "https://evil.example"}, {"Content-Type", "text/plain"}},
                            "{\"deadlineMs\":1000}");
         },
         403, None},
        {"an SBI capture from a foreign page",
         [](std::uint16_t p) {
             return Request("RCAPTURE", "/capture", p, {{"Origin", "https://evil.example"}},
                            "{\"transactionId\":\"abcd\",\"bio\":[{\"type\":\"Finger\",\"count\":1}]}");
         },
         403, None},
        {"an SBI discovery from a native program without the token",
         [](std::uint16_t p) { return Request("MOSIPDISC", "/device", p, {}, "{\"type\":\"Finger\"}"); }, 403, None},
    };
    RunCases(cases, Configured());
}

TEST(AccessRules, Preflights) {
    auto preflight = [](const std::string& origin, const std::string& method, const std::string& headers) {
        return [=](std::uint16_t p) {
            return Request("OPTIONS", "/api/capture", p,
                           {{"Origin", origin == "own" ? Own(p) : origin},
                            {"Access-Control-Request-Method", method},
                            {"Access-Control-Request-Headers", headers},
                            {"Access-Control-Request-Private-Network", "true"}});
        };
    };
    const std::vector<Case> cases = {
        {"allowed origin, POST with JSON", preflight("https://enrol.example.org", "POST", "content-type"), 204,
         [](std::uint16_t) { return std::string("https://enrol.example.org"); }},
        {"allowed origin, an SBI verb with the token header",
         preflight("https://enrol.example.org", "RCAPTURE", "Content-Type, X-Livescan-Token"), 204,
         [](std::uint16_t) { return std::string("https://enrol.example.org"); }},
        {"own origin", preflight("own", "MOSIPDISC", ""), 204, Own},
        {"foreign origin", preflight("https://evil.example", "POST", "content-type"), 403, None},
        {"a method the service does not answer", preflight("https://enrol.example.org", "DELETE", ""), 403, None},
        {"a header the service does not take", preflight("https://enrol.example.org", "POST", "x-evil"), 403, None},
        {"a preflight without Origin",
         [](std::uint16_t p) {
             return Request("OPTIONS", "/api/capture", p, {{"Access-Control-Request-Method", "POST"}});
         },
         403, None},
    };
    RunCases(cases, Configured());

    // What a private-network preflight's answer says, in full.
    ServiceUnderTest service(Configured());
    const RawResponse response =
        Exchange(service.Port(), preflight("https://enrol.example.org", "RCAPTURE", "content-type")(service.Port()));
    ASSERT_EQ(response.status, 204);
    EXPECT_EQ(response.Header("access-control-allow-private-network"), "true");
    EXPECT_NE(response.Header("access-control-allow-methods").find("RCAPTURE"), std::string::npos);
    EXPECT_NE(response.Header("access-control-allow-methods").find("MOSIPDISC"), std::string::npos);
    EXPECT_EQ(response.Header("access-control-allow-headers"), "content-type");
    EXPECT_FALSE(response.Header("access-control-max-age").empty());
    EXPECT_EQ(service.port.Calls(), 0);
}

TEST(AccessRules, Token) {
    AccessPolicy required = Configured();
    required.requireToken = true;
    required.token = "k7Q2-per-installation";
    auto with = [](Headers headers, const std::string& path = "/api/readers") {
        return [=](std::uint16_t p) {
            Headers all = headers;
            for (auto& [name, value] : all)
                if (value == "own") value = Own(p);
            return Request("GET", path, p, all);
        };
    };
    RunCases(
        {
            {"own page without the token", with({{"Origin", "own"}}), 403, None},
            {"own page with the token", with({{"Origin", "own"}, {"X-Livescan-Token", "k7Q2-per-installation"}}), 200,
             Own},
            {"a bearer token", with({{"Origin", "own"}, {"Authorization", "Bearer k7Q2-per-installation"}}), 200, Own},
            {"a wrong token", with({{"Origin", "own"}, {"X-Livescan-Token", "k7Q2-per-installatioN"}}), 403, None},
            {"a token's prefix", with({{"Origin", "own"}, {"X-Livescan-Token", "k7Q2"}}), 403, None},
            {"the token in the query (an <img> or EventSource)",
             with({{"Sec-Fetch-Site", "same-origin"}}, "/api/readers?token=k7Q2-per-installation"), 200, None},
            {"a native program with the token", with({{"X-Livescan-Token", "k7Q2-per-installation"}}), 200, None},
            {"the page needs none", with({}, "/app.js"), 200, None},
            {"the token does not open a foreign origin",
             with({{"Origin", "https://evil.example"}, {"X-Livescan-Token", "k7Q2-per-installation"}}), 403, None},
        },
        required);

    AccessPolicy optional = Configured();
    optional.token = "k7Q2-per-installation";
    RunCases(
        {
            {"not required: a native program with it", with({{"X-Livescan-Token", "k7Q2-per-installation"}}), 200,
             None},
            {"not required: a wrong one is still refused", with({{"X-Livescan-Token", "guess"}}), 403, None},
            {"not required: the own page without it", with({{"Origin", "own"}}), 200, Own},
        },
        optional);

    AccessPolicy native = Configured();
    native.allowNativeClients = true;
    RunCases(
        {
            {"native clients allowed: no Origin, no Sec-Fetch-Site", with({}), 200, None},
            {"native clients allowed: a browser's cross-site <img> still refused",
             with({{"Sec-Fetch-Site", "cross-site"}}), 403, None},
        },
        native);
}

TEST(AccessRules, PageIsNotFramedAndBiometricAnswersAreNotStored) {
    ServiceUnderTest service;
    const std::uint16_t port = service.Port();
    const RawResponse page = Exchange(port, Request("GET", "/", port));
    ASSERT_EQ(page.status, 200);
    EXPECT_EQ(page.Header("x-frame-options"), "DENY");
    EXPECT_NE(page.Header("content-security-policy").find("frame-ancestors 'none'"), std::string::npos);
    const RawResponse capture =
        Exchange(port, Request("POST", "/api/capture", port, {{"Origin", Own(port)}}, "{\"quality\":50}"));
    ASSERT_EQ(capture.status, 200);
    EXPECT_EQ(capture.Header("cache-control"), "no-store");
    const RawResponse sbi = Exchange(
        port,
        Request("RCAPTURE", "/capture", port, {{"Origin", Own(port)}},
                R"({"transactionId":"tx-1","timeout":2000,"bio":[{"type":"Finger","count":1,"requestedScore":40}]})"));
    ASSERT_EQ(sbi.status, 200);
    EXPECT_EQ(sbi.Header("cache-control"), "no-store");
}

TEST(AccessRules, EveryRefusalIsLoggedOnceAndItsRepeatsCounted) {
    std::vector<std::string> lines;
    {
        RefusalLog log([&](const std::string& line) { lines.push_back(line); });
        ServerLimits limits;
        AccessPolicy policy;
        EventFeed events;
        FakeCapturePort port;
        HttpServer server(
            limits, policy, [](const HttpRequest&) { return JsonResponse(200, "{}"); }, log);
        std::string error;
        ASSERT_TRUE(server.Start(0, 0, 0, error)) << error;
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(Exchange(server.Port(),
                               Request("GET", "/api/readers", server.Port(), {{"Origin", "https://evil.example"}}))
                          .status,
                      403);
        EXPECT_EQ(log.Refusals(), 5u);
        server.Stop();
        EXPECT_EQ(lines.size(), 1u);
    }
    // At the end the repeats are written as one count.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("origin https://evil.example is not allowed"), std::string::npos);
    EXPECT_NE(lines[1].find("and 4 more like it"), std::string::npos);
}

// The rules alone, for what the HTTP side cannot send in one piece.
TEST(AccessRules, NormalOrigins) {
    EXPECT_EQ(NormalOrigin("HTTPS://Enrol.Example.ORG"), "https://enrol.example.org");
    EXPECT_EQ(NormalOrigin("http://127.0.0.1:4501"), "http://127.0.0.1:4501");
    for (const char* bad :
         {"null", "", "https://", "https://a/b", "https://user@a", "a.example", "https://a:x", "://a", "https://a b"})
        EXPECT_EQ(NormalOrigin(bad), "") << bad;
    EXPECT_TRUE(SameSecret("abc", "abc"));
    EXPECT_FALSE(SameSecret("abc", "abd"));
    EXPECT_FALSE(SameSecret("abc", "abcd"));
    EXPECT_FALSE(SameSecret("", ""));
}

}  // namespace
}  // namespace livescan::service::testing
