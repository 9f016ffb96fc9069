// The proxy service as a Windows service: installing and removing it through
// the service control manager, and running under it.
#pragma once

#include <functional>
#include <string>

#include "platform/win32/win32_proxy_service.h"

namespace livescan::proxy_service {

// The name the library's backend looks the service's process up by.
inline constexpr auto& kServiceName = win32::kProxyServiceName;

// Registers this program to start at boot as `<program> service <arguments>`
// (`arguments` already quoted). 0 on success.
int InstallService(const std::string& arguments);
// Stops the service if it runs and removes it. 0 on success.
int RemoveService();

// Runs `serve` under the service control manager until it returns (false:
// the service could not start); a stop request calls `stop`, which makes
// `serve` return. 0 when the dispatcher ran, 1 when this process was not
// started by the service control manager.
int RunAsService(std::function<bool()> serve, std::function<void()> stop);

}  // namespace livescan::proxy_service
