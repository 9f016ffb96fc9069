// Who may call the service. Every request passes Admit() before anything
// else looks at it: a refused request never reaches a handler, so never a
// reader. Any page the person visits can send requests to 127.0.0.1, so the
// rules are written against a hostile page in the same browser:
//
//  - Host must name this service: 127.0.0.1 or localhost, with its port or
//    none (a page on a rebound DNS name sends its own name);
//  - a request with Origin is served only for this service's own page
//    (http://127.0.0.1:PORT, http://localhost:PORT) and the configured
//    origins, and its CORS answer names that origin alone;
//  - a request without Origin (a navigation, an <img>, a native program)
//    is served only for the page's own files, when the browser says it
//    comes from the same origin (Sec-Fetch-Site, which no page can set),
//    with the installation's token, or, where the configuration allows
//    native clients, when it carries no browser's Sec-Fetch-Site at all;
//  - where a token is required, every request but the page's files and the
//    preflights must carry it.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace livescan::service {

struct AccessPolicy {
    std::uint16_t port = 0;                   // the port the service listens on
    std::vector<std::string> allowedOrigins;  // besides its own: "https://host[:port]", as browsers send them
    bool requireToken = false;
    std::string token;                    // the installation's token (required or not, it admits a request)
    bool allowNativeClients = false;      // admit requests with neither Origin nor Sec-Fetch-Site
    std::uint32_t preflightMaxAge = 600;  // seconds a browser may keep a preflight's answer
};

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// What the rules look at. Header values as received; absent headers are
// empty with their `has` flag false.
struct RequestHead {
    std::string method;
    std::string path;  // without the query
    std::string host;
    bool hasHost = false;
    std::string origin;
    bool hasOrigin = false;
    std::string secFetchSite;
    std::string token;  // from X-Livescan-Token, Authorization: Bearer or ?token=
    // A preflight: OPTIONS with Access-Control-Request-Method.
    std::string requestMethod;
    bool hasRequestMethod = false;
    std::string requestHeaders;          // Access-Control-Request-Headers
    bool requestPrivateNetwork = false;  // Access-Control-Request-Private-Network: true
};

struct Verdict {
    bool admitted = false;
    // A preflight the rules answer themselves (204 with `headers`).
    bool preflightAnswered = false;
    int status = 0;      // for a refusal
    std::string reason;  // for a refusal: one line for the log and the answer
    HeaderList headers;  // CORS headers the response carries
};

// The page's own files, served without Origin: the paths the page is made of.
bool IsPageFile(const std::string& path);

// The methods the service answers, in preflights' Allow-Methods.
const std::vector<std::string>& ServiceMethods();

Verdict Admit(const RequestHead& head, const AccessPolicy& policy);

// An origin as a browser sends it ("http://127.0.0.1:4501"), lower-cased,
// or empty when the text is not one (a path, userinfo, "null").
std::string NormalOrigin(const std::string& text);

// Compares in time independent of where the texts differ.
bool SameSecret(const std::string& a, const std::string& b);

}  // namespace livescan::service
