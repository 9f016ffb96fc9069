#include "platform_gate.h"

namespace livescan::proxy_service {

namespace {

constexpr std::uint32_t kDeviceMarginMs = 5000;

class PlatformDevice final : public GateDevice {
public:
    PlatformDevice(Platform& platform, OsHandle handle) : platform_(platform), handle_(handle) {}
    ~PlatformDevice() override { platform_.CloseHandle(handle_); }

    bool Execute(const ScsiRequest& request, std::uint32_t& transferred) override {
        // The service waits for the device as long as the command's own
        // limit allows, and a little more; its client bounds its own wait.
        transferred = 0;
        std::uint32_t moved = 0;
        // Widened to 64 bits before multiplying, since a client's timeout can be large: 8 seconds
        // gives 8 * 1000 + 5000 = 13000 ms. The bound below stops just short of kNoTimeLimit, so a
        // wait is never endless.
        const std::uint64_t waitMs = static_cast<std::uint64_t>(request.timeoutSeconds) * 1000u + kDeviceMarginMs;
        const std::uint32_t bound = waitMs < kNoTimeLimit ? static_cast<std::uint32_t>(waitMs) : kNoTimeLimit - 1;
        if (platform_.ScsiPassThrough(handle_, request, bound, kInvalidHandle, moved) != IoStatus::Done) return false;
        transferred = moved;
        return true;
    }

private:
    Platform& platform_;
    OsHandle handle_;
};

}  // namespace

std::vector<Candidate> PlatformGate::PresentDevices() {
    std::vector<Candidate> present;
    for (InterfaceClass cls : {InterfaceClass::Disk, InterfaceClass::CdRom}) {
        void* list = platform_.OpenInterfaceList(cls);
        if (list == nullptr) continue;
        for (std::uint32_t index = 0;; ++index) {
            InterfaceEntry entry;
            const ListStep step = platform_.ListInterface(list, index, entry);
            if (step == ListStep::End || step == ListStep::ClassDone) break;
            if (step != ListStep::Found) continue;
            present.push_back(Candidate{entry.node, entry.usb});
        }
        platform_.CloseInterfaceList(list);
    }
    return present;
}

std::unique_ptr<GateDevice> PlatformGate::Open(const std::string& path) {
    OsHandle handle = kInvalidHandle;
    if (platform_.OpenDevice(path.c_str(), handle) != OpenStatus::Ok || handle == kInvalidHandle) return nullptr;
    return std::make_unique<PlatformDevice>(platform_, handle);
}

}  // namespace livescan::proxy_service
