#include "http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace livescan::service::testing {

namespace {

std::string Lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

int Remaining(std::chrono::steady_clock::time_point end) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

std::string RawResponse::Header(const std::string& name) const {
    for (const auto& [key, value] : headers)
        if (key == name) return value;
    return {};
}

bool RawResponse::HasHeader(const std::string& name) const {
    for (const auto& entry : headers)
        if (entry.first == name) return true;
    return false;
}

Connection::Connection(std::uint16_t port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ >= 0 && connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd_);
        fd_ = -1;
    }
}

Connection::~Connection() {
    if (fd_ >= 0) close(fd_);
}

bool Connection::Send(const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

bool Connection::Fill(int timeoutMs) {
    if (peerClosed_ || fd_ < 0) return false;
    pollfd p{fd_, POLLIN, 0};
    int ready;
    while ((ready = poll(&p, 1, timeoutMs)) < 0 && errno == EINTR) {
    }
    if (ready <= 0) return false;
    char chunk[65536];
    ssize_t n;
    while ((n = recv(fd_, chunk, sizeof chunk, 0)) < 0 && errno == EINTR) {
    }
    if (n <= 0) {
        peerClosed_ = true;
        return false;
    }
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
}

RawResponse Connection::Read(int timeoutMs) {
    RawResponse response;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::size_t headEnd;
    while ((headEnd = buffer_.find("\r\n\r\n")) == std::string::npos)
        if (!Fill(Remaining(end))) return response;
    const std::string head = buffer_.substr(0, headEnd);
    buffer_.erase(0, headEnd + 4);
    std::size_t lineEnd = head.find("\r\n");
    const std::string statusLine = head.substr(0, lineEnd);
    const auto space = statusLine.find(' ');
    if (space == std::string::npos) return response;
    response.status = std::atoi(statusLine.c_str() + space + 1);
    while (lineEnd != std::string::npos) {
        const std::size_t start = lineEnd + 2;
        lineEnd = head.find("\r\n", start);
        const std::string line = head.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        response.headers.emplace_back(Lower(line.substr(0, colon)), value);
    }
    const std::string length = response.Header("content-length");
    if (!length.empty()) {
        const std::size_t size = std::stoul(length);
        while (buffer_.size() < size)
            if (!Fill(Remaining(end))) break;
        response.body = buffer_.substr(0, size);
        buffer_.erase(0, std::min(size, buffer_.size()));
    } else if (Lower(response.Header("transfer-encoding")) == "chunked") {
        while (buffer_.find("\r\n0\r\n\r\n") == std::string::npos && buffer_.rfind("0\r\n\r\n", 0) != 0)
            if (!Fill(Remaining(end))) break;
        response.body = Dechunk(buffer_);
        buffer_.clear();
    } else if (response.status != 204 && response.status != 304) {
        while (Fill(Remaining(end))) {
        }
        response.body = buffer_;
        buffer_.clear();
    }
    response.closed = Lower(response.Header("connection")) == "close" || ClosedWithin(0);
    return response;
}

std::string Connection::ReadSome(std::size_t atLeast, int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (buffer_.size() < atLeast)
        if (!Fill(Remaining(end))) break;
    std::string out;
    out.swap(buffer_);
    return out;
}

bool Connection::ClosedWithin(int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!peerClosed_) {
        if (!Fill(Remaining(end)) && !peerClosed_) return false;
    }
    return true;
}

RawResponse Exchange(std::uint16_t port, const std::string& request, int timeoutMs) {
    Connection connection(port);
    if (!connection.Connected() || !connection.Send(request)) return {};
    return connection.Read(timeoutMs);
}

std::string Request(const std::string& method, const std::string& path, std::uint16_t port,
                    std::vector<std::pair<std::string, std::string>> headers, const std::string& body) {
    bool host = false;
    for (const auto& [name, value] : headers) host = host || Lower(name) == "host";
    std::string text = method + " " + path + " HTTP/1.1\r\n";
    if (!host) text += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    for (const auto& [name, value] : headers)
        if (!value.empty()) text += name + ": " + value + "\r\n";
    if (!body.empty() || method == "POST") text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    text += "\r\n" + body;
    return text;
}

std::string Dechunk(const std::string& chunked) {
    std::string body;
    std::size_t at = 0;
    while (at < chunked.size()) {
        const auto lineEnd = chunked.find("\r\n", at);
        if (lineEnd == std::string::npos) break;
        const std::size_t size = std::strtoul(chunked.c_str() + at, nullptr, 16);
        if (size == 0) break;
        const std::size_t start = lineEnd + 2;
        body += chunked.substr(start, std::min(size, chunked.size() - start));
        at = start + size + 2;
    }
    return body;
}

}  // namespace livescan::service::testing
