#include "device/hid_exchange.h"
namespace livescan {
int HidExchange(HidLink*, std::uint16_t, const void*, std::uint32_t, void*, std::uint32_t, const void*,
                std::uint32_t, void*, std::uint32_t, std::uint32_t*) { return kHidNoLink; }
int IdentifyHidSensor(CaptureContext&, HidLink*) { return 0; }
}  // namespace livescan
