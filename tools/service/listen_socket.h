// The listening socket on 127.0.0.1, made here rather than by the HTTP
// library so that the port can be chosen from a range and no other program
// can bind the same port beside it (SO_EXCLUSIVEADDRUSE on Windows, where
// SO_REUSEADDR would let one).
#pragma once

#include <cstdint>
#include <string>

namespace livescan::service {

struct ListenSocket {
    bool valid = false;
    std::intptr_t handle = -1;  // a descriptor, or a SOCKET on Windows
    std::uint16_t port = 0;
};

// Listens on 127.0.0.1:`port`; when `port` is 0 on the first free port from
// `first` to `last`, or on any free port when those are 0 too.
ListenSocket OpenLoopbackListener(std::uint16_t port, std::uint16_t first, std::uint16_t last, std::string& error);
void CloseListener(ListenSocket& socket);
// Ends a connection's traffic both ways without closing its descriptor.
void ShutDownSocket(std::intptr_t handle);

}  // namespace livescan::service
