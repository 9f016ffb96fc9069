// A simulated capture device in its mass-storage form: it answers INQUIRY
// and the vendor commands from a configurable model, records every request,
// and fails on demand.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "device/device_params.h"
#include "platform/platform.h"
#include "platform/sim/sim_endpoints.h"
#include "sim/frame_source.h"

namespace livescan::sim {

class SimProxyService;

// One request as the device received it.
struct ScsiRecord {
    std::array<std::uint8_t, 16> cdb{};
    std::uint8_t cdbLength = 0;
    bool dataIn = false;
    std::uint32_t length = 0;
    std::uint32_t timeoutSeconds = 0;
    std::vector<std::uint8_t> dataOut;  // bytes sent to the device
};

struct StorageModel {
    std::array<std::uint8_t, 36> inquiry{};  // standard INQUIRY answer
    std::uint32_t inquiryLength = 36;        // bytes the device returns
    std::array<std::uint8_t, 64> product{};  // answer to 0x8000
    std::array<std::uint8_t, 64> info{};     // answer to 0x8002
    DeviceParams bank[2]{};                  // answers to 0x8009
    std::vector<std::uint8_t> frame[2];      // frame per bank, served by 0x8004
    // When set, frames come from here instead, one drawn as each frame's
    // first chunk is asked for (both banks alike).
    FrameSource frameSource;
};

class SimStorageDevice final : public SimStorageEndpoint {
public:
    explicit SimStorageDevice(StorageModel model = {});

    // Runs one pass-through request.
    ScsiAnswer Execute(const ScsiRequest& request, const Stopped& stopped) override;

    // --- model ---
    StorageModel& Model();
    void SetFrame(std::vector<std::uint8_t> frame);  // both banks; drops a frame source
    void SetFrameSource(FrameSource source);

    // --- faults ---
    // The nth command from now fails (1 = the next one).
    void FailCommand(int n);
    // After `commands` more commands the device is unplugged (0: now). Each
    // plug and unplug is told to the simulated platform's device watches.
    void UnplugAfter(int commands);
    void Unplug();
    void Replug();
    // Plugs back in once the virtual clock reaches `tick`.
    void ReplugAt(std::uint32_t tick);
    bool Plugged() override;
    // Closing a handle on this device fails.
    void SetCloseFails(bool fails);
    bool CloseFails() const override;
    // Commands whose low byte is `code` fail (INQUIRY: 0x12).
    void FailCode(std::uint8_t code, bool fails = true);
    // The nth command from now ends with CHECK CONDITION: nothing moved.
    void CheckCondition(int n);
    // The nth command from now moves only its first `bytes` bytes, and the
    // request completes with good status.
    void ShortTransfer(int n, std::uint32_t bytes);
    // Takes commands and never ends them, as a device that has hung.
    void SetSilent(bool silent);
    // The next command is held in flight until ReleaseCommands() or its stop;
    // WaitForHeldCommand() returns once one is held.
    void HoldCommands();
    void WaitForHeldCommand();
    void ReleaseCommands();
    // Runs on the calling thread before each command is served, outside the
    // device's lock: a test may block here to hold a command in flight.
    void OnCommand(std::function<void(const ScsiRequest&)> hook);

    // --- record ---
    std::vector<ScsiRecord> Requests() const;
    void ClearRequests();
    std::vector<std::uint8_t> BeepsHeard() const;
    int FramesServed() const;  // first chunks served

private:
    mutable std::mutex mutex_;
    StorageModel model_;
    static constexpr std::size_t kKeptRequests = std::size_t{1} << 14;  // the latest, at most
    std::vector<ScsiRecord> requests_;
    std::vector<std::uint8_t> beeps_;
    int framesServed_ = 0;
    std::vector<std::uint8_t> drawn_;  // the frame source's frame being served
    int failIn_ = 0;
    int unplugIn_ = -1;
    bool plugged_ = true;
    std::optional<std::uint32_t> replugAt_;
    bool closeFails_ = false;
    std::array<bool, 256> failCode_{};
    int checkConditionIn_ = 0;
    int shortIn_ = 0;
    std::uint32_t shortBytes_ = 0;
    bool silent_ = false;
    bool holdNext_ = false;
    bool held_ = false;
    std::condition_variable heldChanged_;
    std::function<void(const ScsiRequest&)> onCommand_;
    bool plugChanged_ = false;  // plugged in or out since the platform was last told
    bool PluggedLocked();
    bool TakePlugChange();
    ScsiAnswer Serve(const ScsiRequest& request);
};

// Ready-made models.
StorageModel Fpc1011cModel(bool flipRows);  // 152 x 200 at 363 dpi, fixed record
StorageModel ParamsModel(const DeviceParams& bank1, const DeviceParams* bank0 = nullptr);
DeviceParams MakeParams(std::uint16_t sensorKind, std::uint16_t width, std::uint16_t height, std::uint16_t xDpi,
                        std::uint16_t yDpi, bool flipRows = false);
// A deterministic test pattern of `bytes` bytes.
std::vector<std::uint8_t> PatternFrame(std::uint32_t bytes, std::uint32_t seed = 1);

// A USB device as the system lists it.
UsbIdentity UsbDevice(std::uint16_t vendor, std::uint16_t product, const std::string& serial);
// The USB device that carries the maker's storage interfaces.
UsbIdentity MakersStorageUsb(const std::string& serial = "0001");

// The disk interface path of the simulated maker's storage device.
extern const char kSimStoragePath[];

// Adds a maker's device on a disk interface, listed as on the maker's USB
// device.
// `usbSerial` is the serial number the list gives its USB device.
std::shared_ptr<SimStorageDevice> PlugStorageDevice(StorageModel model, const std::string& path = kSimStoragePath,
                                                    InterfaceClass cls = InterfaceClass::Disk,
                                                    const std::string& usbSerial = "0001");
// A maker's device the library may not open itself (access denied), for a
// proxy service already started.
std::shared_ptr<SimStorageDevice> PlugRefusedStorageDevice(StorageModel model, const std::string& path,
                                                           InterfaceClass cls = InterfaceClass::Disk,
                                                           const std::string& usbSerial = "0001");

// The same device where the library may not open it itself (access denied),
// and the proxy service, which may, started on the pipe to carry its
// commands.
struct ProxiedStorage {
    std::shared_ptr<SimStorageDevice> device;
    std::shared_ptr<SimProxyService> service;
};
ProxiedStorage PlugProxiedStorageDevice(StorageModel model, const std::string& path = kSimStoragePath,
                                        InterfaceClass cls = InterfaceClass::Disk,
                                        const std::string& usbSerial = "0001");

}  // namespace livescan::sim
