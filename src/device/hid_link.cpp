#include "device/hid_link.h"
namespace livescan {
std::atomic<HidLink*> ActiveHidLink{nullptr};
int OpenHidDevice(CaptureContext&) { return 0; }
int CloseHidDevice() { return 1; }
int PrepareReports(HidLink*) { return 0; }
int WriteReport(HidLink*, const std::uint8_t*, std::uint32_t) { return 0; }
int WriteReports(HidLink*, const std::uint8_t*, std::uint32_t) { return 0; }
int ReadReport(HidLink*, std::uint8_t*, std::uint32_t) { return 0; }
int ReadReports(HidLink*, std::uint32_t, std::uint8_t*, std::uint32_t, std::uint32_t*) { return 0; }
}  // namespace livescan
