#include "sim/simulation_setup.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <tuple>
#include <vector>

#include "device/proxy_protocol.h"
#include "platform/sim/sim_platform.h"
#include "sim/sim_hid_device.h"
#include "sim/sim_proxy_service.h"
#include "sim/sim_storage_device.h"
#include "sim/synthetic_finger.h"

namespace livescan::sim {

namespace {

struct Sensor {
    DeviceParams params{};
    bool fpc1011c = false;  // identified by its product string, not by a record
    std::string summary;
};

std::string Describe(const DeviceParams& p) {
    std::string s = "kind " + std::to_string(p.sensorKind) + ", " + std::to_string(p.width) + " x " +
                    std::to_string(p.height) + " at " + std::to_string(p.xResolution) + " dpi, " +
                    (p.flipRows ? "bottom row first" : "top row first");
    if (Is400x302Sensor(p)) s += ", keystone optics";
    return s;
}

bool ParseDimension(const std::string& text, long low, long high, int& out) {
    if (text.empty() || text.size() > 6) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    const long v = std::stol(text);
    if (v < low || v > high) return false;
    out = static_cast<int>(v);
    return true;
}

// "WxH@DPI[,kind=K][,flipped]". Sizes and resolutions the library would
// refuse are let through on purpose: the tool shows how the library answers.
bool ParseCustom(const std::string& name, Sensor& sensor) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = name.find(',', start);
        parts.push_back(name.substr(start, comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    const std::string& size = parts[0];
    const std::size_t x = size.find('x'), at = size.find('@');
    if (x == std::string::npos || at == std::string::npos || at < x) return false;
    int width = 0, height = 0, dpi = 0, kind = kSensor256x360;
    bool flipped = false;
    if (!ParseDimension(size.substr(0, x), 1, 2048, width) ||
        !ParseDimension(size.substr(x + 1, at - x - 1), 1, 2048, height) ||
        !ParseDimension(size.substr(at + 1), 1, 65535, dpi))
        return false;
    for (std::size_t i = 1; i < parts.size(); ++i) {
        if (parts[i] == "flipped") {
            flipped = true;
        } else if (parts[i].compare(0, 5, "kind=") == 0) {
            if (!ParseDimension(parts[i].substr(5), 0, 65535, kind)) return false;
        } else {
            return false;
        }
    }
    sensor.params = MakeParams(static_cast<std::uint16_t>(kind), static_cast<std::uint16_t>(width),
                               static_cast<std::uint16_t>(height), static_cast<std::uint16_t>(dpi),
                               static_cast<std::uint16_t>(dpi), flipped);
    return true;
}

bool ParseSensor(const std::string& name, Sensor& sensor) {
    if (name == "fpc1011c" || name == "fpc1011c-flipped") {
        sensor.params = MakeParams(kSensorFpc1011c, 152, 200, 363, 363, name != "fpc1011c");
        sensor.fpc1011c = true;
    } else if (name == "256x360") {
        sensor.params = MakeParams(kSensor256x360, 256, 360, 500, 500);
    } else if (name == "400x302" || name == "400x302-flipped") {
        sensor.params = MakeParams(kSensorKeystone, 400, 302, 500, 500, name != "400x302");
    } else if (!ParseCustom(name, sensor)) {
        return false;
    }
    sensor.summary = name + " (" + Describe(sensor.params) + ")";
    return true;
}

bool ReadFile(const std::string& path, std::vector<std::uint8_t>& bytes, std::string& error) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    bytes.clear();
    std::uint8_t buffer[65536];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
        bytes.insert(bytes.end(), buffer, buffer + n);
        if (bytes.size() > (64u << 20)) break;  // far beyond any frame a record can announce
    }
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) error = "cannot read " + path;
    return !failed;
}

bool WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes, std::string& error) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    const bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    if (std::fclose(f) != 0 || !ok) {
        error = "cannot write " + path;
        return false;
    }
    return true;
}

// The simulated device and the faults the command line asked for. Its
// hooks run on the tool's thread, inside the library's calls.
struct Simulation {
    std::string transport;
    std::shared_ptr<SimStorageDevice> storage;
    std::shared_ptr<SimHidCaptureDevice> hid;
    std::function<void(const std::string&)> say;
    std::uint32_t start = 0;
    int commands = 0;
    std::optional<int> unplugAfter;
    std::optional<std::uint32_t> replugAfter;
    std::optional<std::uint32_t> unpluggedAt;
    bool replugged = false;
    std::optional<std::uint32_t> fingerAt;
    bool fingerPut = false;

    std::string Time(std::uint32_t now) const { return "t = " + std::to_string(now - start) + " ms"; }

    void OnCommand() {
        ++commands;
        if (!unplugAfter || unpluggedAt || commands <= *unplugAfter) return;
        if (storage) storage->Unplug();
        if (hid) hid->Unplug();
        unpluggedAt = SimPlatform::Instance().Now();
        say("[simulated device] unplugged after " + std::to_string(*unplugAfter) + " commands, at " +
            Time(*unpluggedAt));
    }

    void OnSleep(std::uint32_t now) {
        if (unpluggedAt && replugAfter && !replugged &&
            static_cast<std::uint32_t>(now - *unpluggedAt) >= *replugAfter) {
            replugged = true;
            if (storage) storage->Replug();
            if (hid) hid->Replug();
            say("[simulated device] plugged back in at " + Time(now));
        }
        if (fingerAt && !fingerPut && static_cast<std::uint32_t>(now - start) >= *fingerAt) {
            fingerPut = true;
            hid->PutFinger();
            say("[simulated device] finger put on the sensor at " + Time(now));
        }
    }
};

Simulation* TheSimulation() {
    static Simulation simulation;
    return &simulation;
}

SetupResult Wrong(std::string message) {
    return {false, true, std::move(message)};
}

// The serial text of the information block (bytes 10 to 16) begins "SIM"
// in the simulated-device builds: a host shows it in the description and
// the serial block.
void MarkSimulated(std::uint8_t* info) {
    std::memcpy(info + 10, "SIM", 3);
}

}  // namespace

SetupResult SimulationSetup::Start(const SimulationOptions& options, std::function<void(const std::string&)> say,
                                   bool serialBeginsSim) {
    Sensor sensor;
    if (!ParseSensor(options.sensor, sensor))
        return Wrong("--sensor: '" + options.sensor +
                     "' is not fpc1011c, fpc1011c-flipped, 256x360, 400x302, 400x302-flipped or "
                     "WxH@DPI[,kind=K][,flipped]");
    if (options.fingerAfterMs && options.transport != "hid")
        return Wrong("--finger-after needs --transport hid: only a HID device reports a finger");

    const bool replay = !options.replay.empty();
    const bool hid = options.transport == "hid";
    std::vector<std::uint8_t> replayed;
    std::string error;
    if (replay) {
        if (!ReadFile(options.replay, replayed, error)) return {false, false, error};
        if (replayed.size() != sensor.params.imageSize)
            return Wrong("--replay: " + options.replay + " holds " + std::to_string(replayed.size()) +
                         " bytes; the sensor " + options.sensor + " delivers frames of " +
                         std::to_string(sensor.params.imageSize) + " bytes (" + std::to_string(sensor.params.width) +
                         " x " + std::to_string(sensor.params.height) + ")");
    }

    // The device's model, its frames a synthetic finger's impressions unless
    // one frame is replayed.
    FingerSettings finger;
    finger.seed = options.seed;
    finger.firstImpression = options.impression;
    finger.sameImpression = options.sameImpression;
    if (options.shiftMm) finger.ranges.shiftMm = *options.shiftMm;
    if (options.rotationDeg) finger.ranges.rotationDeg = *options.rotationDeg;
    if (options.distortion) finger.ranges.distortion = *options.distortion;
    if (options.pressure) std::tie(finger.ranges.pressureLow, finger.ranges.pressureHigh) = *options.pressure;
    if (options.moisture) std::tie(finger.ranges.moistureLow, finger.ranges.moistureHigh) = *options.moisture;
    HidModel hidModel;
    StorageModel storageModel;
    const bool flip = sensor.params.flipRows != 0;
    if (hid && replay) {
        hidModel = MakeHidModel(sensor.params);
        hidModel.frame = replayed;
    } else if (hid) {
        hidModel = HidFingerModel(sensor.params, finger);
    } else if (replay) {
        storageModel = sensor.fpc1011c ? Fpc1011cModel(flip) : ParamsModel(sensor.params);
        storageModel.frame[0] = storageModel.frame[1] = replayed;
    } else {
        storageModel = sensor.fpc1011c ? Fpc1011cFingerModel(flip, finger) : ParamsFingerModel(sensor.params, finger);
    }
    if (!options.saveFrame.empty()) {
        // A replayed frame is saved as it is; a finger's frames as the
        // sensor delivers them, each over the last, so that the file holds
        // the frame of the latest image. The file is made now so that a
        // path that cannot be written fails before the device opens.
        if (!WriteFile(options.saveFrame, replay ? replayed : std::vector<std::uint8_t>(), error))
            return {false, false, error};
        FrameSource& source = hid ? hidModel.frameSource : storageModel.frameSource;
        if (source) {
            source = [draw = source, path = options.saveFrame](int index) {
                std::vector<std::uint8_t> frame = draw(index);
                std::string failure;
                if (!WriteFile(path, frame, failure)) TheSimulation()->say("[simulated device] " + failure);
                return frame;
            };
        }
    }
    std::string source = "frame replayed from " + options.replay;
    if (!replay) {
        source = "synthetic finger, seed " + std::to_string(options.seed) + ", ";
        source += options.sameImpression ? "impression " + std::to_string(options.impression) + " on every frame"
                                         : "impression " + std::to_string(options.impression) +
                                               " on the first frame, a new one on each after";
    }

    if (serialBeginsSim) {
        MarkSimulated(hidModel.info.data());
        MarkSimulated(storageModel.info.data());
    }

    SimPlatform& platform = SimPlatform::Instance();
    platform.Reset();
    Simulation& s = *TheSimulation();
    s.transport = options.transport;
    s.say = std::move(say);
    s.start = platform.Now();
    s.unplugAfter = options.unplugAfter;
    s.replugAfter = options.replugAfterMs;
    s.fingerAt = options.fingerAfterMs;

    if (hid) {
        s.hid = PlugHidDevice(std::move(hidModel));
        if (!options.fingerAfterMs) s.hid->PutFinger();
        s.hid->OnRequest([&s](const HidRequestRecord&) { s.OnCommand(); });
    } else if (options.transport == "storage") {
        s.storage = PlugStorageDevice(std::move(storageModel));
    } else {
        // The library may not open this device itself (access denied) and
        // asks the proxy service, which may, to carry its commands.
        s.storage = std::make_shared<SimStorageDevice>(std::move(storageModel));
        StorageInterface entry;
        entry.path = "\\\\?\\usbstor#disk&ven_qira#0001#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";
        entry.parentId = "USB\\VID_5A3C&PID_0101\\0001";
        entry.openResult = OpenStatus::AccessDenied;
        entry.device = s.storage;
        platform.AddStorage(InterfaceClass::Disk, std::move(entry));
        SimProxyService::Start(kProxyPipeName);
    }
    if (s.storage) s.storage->OnCommand([&s](const ScsiRequest&) { s.OnCommand(); });
    platform.OnSleep([&s](std::uint32_t now) { s.OnSleep(now); });

    std::string lines = "simulated sensor: " + sensor.summary + "\n" + "frame: " + source;
    if (!options.saveFrame.empty())
        lines += replay ? "\nraw sensor frame written to " + options.saveFrame
                        : "\nraw sensor frames written to " + options.saveFrame + " as they are delivered";
    if (options.transport == "hid" && sensor.params.imageSize > 92160)
        lines += "\nnote: one HID exchange carries at most 92160 bytes of frame; this sensor's frame is " +
                 std::to_string(sensor.params.imageSize) + " bytes";
    return {true, false, lines};
}

void SimulationSetup::Stop() {
    SimPlatform::Instance().OnSleep(nullptr);
}

std::string SimulationSetup::Transport() {
    const std::string& t = TheSimulation()->transport;
    if (t == "hid") return "hid (simulated HID device, chosen with --transport)";
    if (t == "proxy") return "proxy (simulated mass-storage device behind the proxy service, chosen with --transport)";
    return "storage (simulated mass-storage device, chosen with --transport)";
}

}  // namespace livescan::sim
