// livescan-service as a Windows service: installed to start at boot under
// the LocalService account (it needs no privilege: the storage form's
// devices are reached through the proxy service), and run under the
// service control manager.
#pragma once

#include <functional>
#include <string>

namespace livescan::service {

constexpr char kWindowsServiceName[] = "LivescanCaptureService";

// Registers `<program> service <arguments>` (`arguments` quoted). 0 on success.
int InstallWindowsService(const std::string& arguments);
// Stops and removes the service. 0 on success.
int RemoveWindowsService();
// Runs `serve` under the service control manager; a stop calls `stop`.
// 0 when the dispatcher ran.
int RunAsWindowsService(std::function<int()> serve, std::function<void()> stop);

}  // namespace livescan::service
