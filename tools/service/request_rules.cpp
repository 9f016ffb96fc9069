#include "request_rules.h"

#include <algorithm>
#include <cctype>

namespace livescan::service {

namespace {

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string Trim(const std::string& text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && (text[begin] == ' ' || text[begin] == '\t')) ++begin;
    while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
    return text.substr(begin, end - begin);
}

bool AllDigits(const std::string& text) {
    return !text.empty() && text.size() <= 5 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Host must be this service's: 127.0.0.1 or localhost, with our port or none.
bool HostIsOurs(const std::string& host, std::uint16_t port) {
    const std::string text = Lower(Trim(host));
    std::string name = text;
    std::string portText;
    const auto colon = text.rfind(':');
    if (colon != std::string::npos) {
        name = text.substr(0, colon);
        portText = text.substr(colon + 1);
        if (!AllDigits(portText) || std::stoul(portText) != port) return false;
    }
    return name == "127.0.0.1" || name == "localhost";
}

std::vector<std::string> SplitList(const std::string& text) {
    std::vector<std::string> items;
    std::size_t start = 0;
    while (start <= text.size()) {
        const auto comma = text.find(',', start);
        const std::string item =
            Lower(Trim(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
        if (!item.empty()) items.push_back(item);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return items;
}

// The request headers a page may send besides the ones browsers allow
// without asking.
bool KnownRequestHeader(const std::string& name) {
    return name == "content-type" || name == "x-livescan-token" || name == "authorization";
}

Verdict Refuse(int status, std::string reason) {
    Verdict verdict;
    verdict.status = status;
    verdict.reason = std::move(reason);
    return verdict;
}

std::string Shown(const std::string& text) {
    // A header in a log line: printable, bounded.
    std::string shown;
    for (char c : text.substr(0, 80)) shown += (c >= 0x20 && c < 0x7F) ? c : '?';
    if (text.size() > 80) shown += "...";
    return shown;
}

}  // namespace

bool IsPageFile(const std::string& path) {
    return path == "/" || path == "/index.html" || path == "/app.js" || path == "/style.css" || path == "/favicon.svg";
}

const std::vector<std::string>& ServiceMethods() {
    static const std::vector<std::string> methods = {"GET",        "POST",    "OPTIONS",  "MOSIPDISC",
                                                     "MOSIPDINFO", "CAPTURE", "RCAPTURE", "STREAM"};
    return methods;
}

std::string NormalOrigin(const std::string& text) {
    const std::string origin = Lower(Trim(text));
    const auto scheme = origin.find("://");
    if (scheme == std::string::npos || scheme == 0) return {};
    for (std::size_t i = 0; i < scheme; ++i) {
        const char c = origin[i];
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.')) return {};
    }
    const std::string rest = origin.substr(scheme + 3);
    if (rest.empty() || rest.find_first_of("/?#@ \t\\") != std::string::npos) return {};
    const auto colon = rest.rfind(':');
    if (colon != std::string::npos && rest.find(']') == std::string::npos) {
        if (colon == 0 || !AllDigits(rest.substr(colon + 1))) return {};
    }
    return origin;
}

bool SameSecret(const std::string& a, const std::string& b) {
    unsigned difference = a.size() == b.size() ? 0u : 1u;
    const std::size_t n = std::max(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        difference |= static_cast<unsigned>(x ^ y);
    }
    return difference == 0 && !a.empty();
}

Verdict Admit(const RequestHead& head, const AccessPolicy& policy) {
    if (!head.hasHost) return Refuse(400, "no Host header");
    if (!HostIsOurs(head.host, policy.port))
        return Refuse(403, "Host " + Shown(head.host) + " is not this service's address");

    const std::string own1 = "http://127.0.0.1:" + std::to_string(policy.port);
    const std::string own2 = "http://localhost:" + std::to_string(policy.port);
    std::string origin;
    if (head.hasOrigin) {
        origin = NormalOrigin(head.origin);
        const bool allowed = !origin.empty() && (origin == own1 || origin == own2 ||
                                                 std::find(policy.allowedOrigins.begin(), policy.allowedOrigins.end(),
                                                           origin) != policy.allowedOrigins.end());
        if (!allowed) return Refuse(403, "origin " + Shown(head.origin) + " is not allowed");
    }

    Verdict verdict;
    if (head.hasOrigin) {
        verdict.headers.emplace_back("Access-Control-Allow-Origin", origin);
        verdict.headers.emplace_back("Vary", "Origin");
    }

    if (head.method == "OPTIONS" && head.hasRequestMethod) {
        if (!head.hasOrigin) return Refuse(403, "a preflight without Origin");
        const std::string method = Trim(head.requestMethod);
        const auto& methods = ServiceMethods();
        if (std::find(methods.begin(), methods.end(), method) == methods.end())
            return Refuse(403, "a preflight for the method " + Shown(method) + ", which the service does not answer");
        std::string allowedHeaders;
        for (const std::string& name : SplitList(head.requestHeaders)) {
            if (!KnownRequestHeader(name))
                return Refuse(403, "a preflight for the header " + Shown(name) + ", which the service does not take");
            allowedHeaders += (allowedHeaders.empty() ? "" : ", ") + name;
        }
        std::string methodList;
        for (const std::string& m : methods) methodList += (methodList.empty() ? "" : ", ") + m;
        verdict.headers.emplace_back("Access-Control-Allow-Methods", methodList);
        if (!allowedHeaders.empty()) verdict.headers.emplace_back("Access-Control-Allow-Headers", allowedHeaders);
        verdict.headers.emplace_back("Access-Control-Max-Age", std::to_string(policy.preflightMaxAge));
        // Browsers ask before a public page reaches a private address; the
        // origin has been checked above.
        if (head.requestPrivateNetwork) verdict.headers.emplace_back("Access-Control-Allow-Private-Network", "true");
        verdict.headers.emplace_back("Vary", "Access-Control-Request-Method, Access-Control-Request-Headers");
        verdict.admitted = true;
        verdict.preflightAnswered = true;
        return verdict;
    }

    const bool pageFile = IsPageFile(head.path) && (head.method == "GET" || head.method == "HEAD");
    const bool tokenGiven = !policy.token.empty() && SameSecret(head.token, policy.token);
    if (!head.token.empty() && !tokenGiven && !pageFile) return Refuse(403, "a wrong token");
    if (policy.requireToken && !pageFile && !tokenGiven) return Refuse(403, "no token, and this service requires one");

    if (!head.hasOrigin && !pageFile && !tokenGiven) {
        const std::string site = Lower(Trim(head.secFetchSite));
        const bool sameOrigin = site == "same-origin";
        const bool native = policy.allowNativeClients && head.secFetchSite.empty();
        if (!sameOrigin && !native) {
            return Refuse(403, head.secFetchSite.empty() ? "a request without Origin"
                                                         : "a request without Origin from " + Shown(head.secFetchSite));
        }
    }
    verdict.admitted = true;
    return verdict;
}

}  // namespace livescan::service
