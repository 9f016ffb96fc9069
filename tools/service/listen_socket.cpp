#include "listen_socket.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#endif

namespace livescan::service {

namespace {

#ifdef _WIN32
using Handle = SOCKET;
const Handle kInvalid = INVALID_SOCKET;
void CloseHandle_(Handle h) {
    closesocket(h);
}
std::string LastError() {
    return "error " + std::to_string(WSAGetLastError());
}
#else
using Handle = int;
const Handle kInvalid = -1;
void CloseHandle_(Handle h) {
    close(h);
}
std::string LastError() {
    return std::strerror(errno);
}
#endif

// Binds and listens on one port; kInvalid when it is taken.
Handle TryPort(std::uint16_t port, std::string& error) {
    Handle handle = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (handle == kInvalid) {
        error = "no socket: " + LastError();
        return kInvalid;
    }
#ifdef _WIN32
    BOOL exclusive = TRUE;
    setsockopt(handle, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive), sizeof exclusive);
#else
    // A restarted service takes its port back while old connections linger
    // in TIME_WAIT; Linux never lets two listeners share it this way.
    int reuse = 1;
    setsockopt(handle, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
#endif
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(handle, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || listen(handle, 64) != 0) {
        error = "127.0.0.1:" + std::to_string(port) + ": " + LastError();
        CloseHandle_(handle);
        return kInvalid;
    }
    return handle;
}

}  // namespace

ListenSocket OpenLoopbackListener(std::uint16_t port, std::uint16_t first, std::uint16_t last, std::string& error) {
#ifdef _WIN32
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    if (!started) {
        error = "Windows sockets did not start";
        return {};
    }
#endif
    ListenSocket result;
    std::uint16_t from = port;
    std::uint16_t to = port;
    if (port == 0 && first != 0) {
        from = first;
        to = last;
    }
    for (std::uint32_t candidate = from; candidate <= to; ++candidate) {
        const Handle handle = TryPort(static_cast<std::uint16_t>(candidate), error);
        if (handle == kInvalid) continue;
        sockaddr_in bound{};
        socklen_t size = sizeof bound;
        getsockname(handle, reinterpret_cast<sockaddr*>(&bound), &size);
        result.valid = true;
        result.handle = static_cast<std::intptr_t>(handle);
        result.port = ntohs(bound.sin_port);
        return result;
    }
    if (port == 0 && first != 0)
        error = "no free port from " + std::to_string(from) + " to " + std::to_string(to) + " (" + error + ")";
    return result;
}

void CloseListener(ListenSocket& socket) {
    if (socket.valid) CloseHandle_(static_cast<Handle>(socket.handle));
    socket = ListenSocket{};
}

void ShutDownSocket(std::intptr_t handle) {
#ifdef _WIN32
    shutdown(static_cast<Handle>(handle), SD_BOTH);
#else
    shutdown(static_cast<Handle>(handle), SHUT_RDWR);
#endif
}

}  // namespace livescan::service
