// The library's side of the pipe to the proxy service.
#pragma once

#include <cstdint>

namespace livescan {

struct StorageLink;

int ProxyOpen(StorageLink* link, const char* devicePath);
int ProxyExecute(StorageLink* link, int direction, const std::uint8_t block[16], void* data,
                 std::uint32_t length, std::uint32_t timeoutSeconds);
int ProxyClose(StorageLink* link);

}  // namespace livescan
