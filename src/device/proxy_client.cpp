#include "device/proxy_client.h"
namespace livescan {
int ProxyOpen(StorageLink*, const char*) { return 0; }
int ProxyExecute(StorageLink*, int, const std::uint8_t*, void*, std::uint32_t, std::uint32_t) { return 0; }
int ProxyClose(StorageLink*) { return 1; }
}  // namespace livescan
