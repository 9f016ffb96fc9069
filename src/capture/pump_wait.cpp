#include "capture/pump_wait.h"
#include "platform/platform.h"

namespace livescan {

namespace {
constexpr std::uint32_t kLastPumpedMessage = 0x88;  // 136
}

int PumpWait(std::uint32_t milliseconds) {
    Platform& os = Os();
    const std::uint32_t start = os.TickCount();
    for (;;) {
        MessageTake taken;
        while ((taken = os.TakeMessage(0, kLastPumpedMessage)) == MessageTake::Dispatched) {
        }
        if (taken == MessageTake::Quit) return 0;
        if (milliseconds == 0) return 1;
        if (static_cast<std::uint32_t>(os.TickCount() - start) > milliseconds) return 1;
        os.SleepMs(1);
    }
}

}  // namespace livescan
