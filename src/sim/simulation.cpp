#include "sim/simulation.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <tuple>
#include <vector>

#include "capture/frame_buffers.h"
#include "device/device_params.h"
#include "device/hid_exchange.h"
#include "device/hid_identification.h"
#include "device/proxy_protocol.h"
#include "platform/sim/sim_platform.h"
#include "sim/master_print_cache.h"
#include "sim/regular_file.h"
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
// refuse are let through on purpose: the device shows how the library
// answers them.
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

// The first validity rule the record breaks, in words.
std::string BrokenRule(const DeviceParams& p) {
    switch (FirstParamsFault(&p)) {
    case ParamsFault::None: return {};
    case ParamsFault::Absent: return "there is no record";
    case ParamsFault::Magic: return "its magic is not RZQM";
    case ParamsFault::EmptyFrame: return "its width, height or frame size is 0";
    case ParamsFault::WidthNotFourfold: return "its width, " + std::to_string(p.width) + ", is not a multiple of 4";
    case ParamsFault::BitsPerPixel: return "it has " + std::to_string(p.bitsPerPixel) + " bits per pixel, not 8";
    case ParamsFault::SizeMismatch:
        return "its frame size, " + std::to_string(p.imageSize) + " bytes, is not " + std::to_string(p.width) + " x " +
               std::to_string(p.height);
    case ParamsFault::LowResolution:
        return "its resolution, " + std::to_string(p.xResolution) + " x " + std::to_string(p.yResolution) +
               " dpi, is below " + std::to_string(kMinResolution) + " dpi";
    }
    return "it breaks a validity rule";
}

// What identification on the transport makes of the record: storage
// identification tests a record's validity (the FPC1011C's is fixed), HID
// identification whether one exchange carries its frame, and both then
// whether the pipeline's buffers hold it.
std::string Refusal(const DeviceParams& p, bool hid, bool fixedRecord) {
    if (!hid && !fixedRecord) {
        std::string broken = BrokenRule(p);
        if (!broken.empty()) return broken;
    }
    if (hid && !HidFrameServable(p)) {
        if (p.imageSize == 0) return "its frame has no bytes";
        return "its frame of " + std::to_string(p.imageSize) + " bytes is more than the " +
               std::to_string(kHidFrameCapacity) + " bytes one HID exchange carries";
    }
    if (!FitsPipeline(p))
        return "its frame of " + std::to_string(p.imageSize) + " bytes, or that frame at 500 dpi (" +
               std::to_string(ScaledWidth(p)) + " x " + std::to_string(ScaledHeight(p)) + "), is more than the " +
               std::to_string(kMaxFrameBytes) + " bytes the library's frame buffers take";
    return {};
}

// The serial text SIM<4 digits of the seed>DEMO, where the library reads it.
template <std::size_t N>
void MarkSimulated(std::array<std::uint8_t, N>& info, std::uint32_t seed) {
    static_assert(N >= 30, "the serial fields end at byte 29");
    char head[8];
    std::snprintf(head, sizeof head, "SIM%04u", static_cast<unsigned>(seed % 10000));
    std::memcpy(&info[10], head, 7);
    std::memcpy(&info[26], "DEMO", 4);
}

bool ReadFile(const std::string& path, std::vector<std::uint8_t>& bytes, std::string& error) {
    std::string why;
    std::FILE* f = OpenRegularFile(path, FileUse::Read, why);
    if (f == nullptr) {
        error = "cannot read " + Shown(path) + ": " + why;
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
    if (failed) error = "cannot read " + Shown(path);
    return !failed;
}

bool WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes, std::string& error) {
    std::string why;
    std::FILE* f = OpenRegularFile(path, FileUse::Write, why);
    if (f == nullptr) {
        error = "cannot write " + Shown(path) + ": " + why;
        return false;
    }
    const bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    if (std::fclose(f) != 0 || !ok) {
        error = "cannot write " + Shown(path);
        return false;
    }
    return true;
}

SetupResult Usage(std::string message) {
    return {SetupStatus::Usage, std::move(message)};
}

bool Failed(const SetupResult& result) {
    return result.status != SetupStatus::Ok;
}

// --- the steps of setting a device up, in their order ---

// The sensor the options name, and what they ask of it that it cannot do:
// all checked before any file is read or any model or finger is made.
SetupResult ChooseSensor(const SimulationOptions& options, Sensor& sensor) {
    if (!ParseSensor(options.sensor, sensor))
        return Usage("--sensor: '" + Shown(options.sensor) +
                     "' is not fpc1011c, fpc1011c-flipped, 256x360, 400x302, 400x302-flipped or "
                     "WxH@DPI[,kind=K][,flipped]");
    if (options.fingerAfterMs && options.transport != "hid")
        return Usage("--finger-after needs --transport hid: only a HID device reports a finger");
    return {};
}

// Why the library will refuse the sensor's record on the transport the
// options choose; empty when it takes it.
std::string RecordRefusalOf(const SimulationOptions& options, const Sensor& sensor) {
    const bool hid = options.transport == "hid";
    return Refusal(sensor.params, hid, sensor.fpc1011c && !hid);
}

// The frame --replay names, which must be one frame of the sensor's.
SetupResult ReadReplayed(const SimulationOptions& options, const Sensor& sensor, std::vector<std::uint8_t>& replayed) {
    if (options.replay.empty()) return {};
    std::string error;
    if (!ReadFile(options.replay, replayed, error)) return {SetupStatus::Failed, error};
    if (replayed.size() != sensor.params.imageSize)
        return Usage("--replay: " + Shown(options.replay) + " holds " + std::to_string(replayed.size()) +
                     " bytes; the sensor " + Shown(options.sensor) + " delivers frames of " +
                     std::to_string(sensor.params.imageSize) + " bytes (" + std::to_string(sensor.params.width) +
                     " x " + std::to_string(sensor.params.height) + ")");
    return {};
}

// The device's model in the form the transport asks for, its frames a
// synthetic finger's impressions unless one frame is replayed. The finger
// itself is made when its first frame is drawn.
struct Models {
    HidModel hid;
    StorageModel storage;
    FrameSource& Source(bool isHid) { return isHid ? hid.frameSource : storage.frameSource; }
};

Models BuildModels(const SimulationOptions& options, const Sensor& sensor, const std::vector<std::uint8_t>& replayed) {
    FingerSettings finger;
    finger.seed = options.seed;
    finger.firstImpression = options.impression;
    finger.sameImpression = options.sameImpression;
    if (options.shiftMm) finger.ranges.shiftMm = *options.shiftMm;
    if (options.rotationDeg) finger.ranges.rotationDeg = *options.rotationDeg;
    if (options.distortion) finger.ranges.distortion = *options.distortion;
    if (options.pressure) std::tie(finger.ranges.pressureLow, finger.ranges.pressureHigh) = *options.pressure;
    if (options.moisture) std::tie(finger.ranges.moistureLow, finger.ranges.moistureHigh) = *options.moisture;
    if (options.motion) std::tie(finger.ranges.motionLow, finger.ranges.motionHigh) = *options.motion;
    if (options.noise) std::tie(finger.ranges.noiseLow, finger.ranges.noiseHigh) = *options.noise;
    const bool hid = options.transport == "hid", replay = !options.replay.empty();
    const bool flip = sensor.params.flipRows != 0;
    Models models;
    if (hid && replay) {
        models.hid = MakeHidModel(sensor.params);
        models.hid.frame = replayed;
    } else if (hid) {
        models.hid = HidFingerModel(sensor.params, finger);
    } else if (replay) {
        models.storage = sensor.fpc1011c ? Fpc1011cModel(flip) : ParamsModel(sensor.params);
        models.storage.frame[0] = models.storage.frame[1] = replayed;
    } else {
        models.storage = sensor.fpc1011c ? Fpc1011cFingerModel(flip, finger) : ParamsFingerModel(sensor.params, finger);
    }
    MarkSimulated(models.hid.info, options.seed);
    MarkSimulated(models.storage.info, options.seed);
    return models;
}

// --save-frame: a replayed frame is saved as it is; a finger's frames as the
// sensor delivers them, each over the last, so that the file holds the frame
// of the latest image. The file is made now so that a path that cannot be
// written fails before the device opens. `complain` tells a frame's failed
// write.
SetupResult SaveFrames(const SimulationOptions& options, const std::vector<std::uint8_t>& replayed, FrameSource& source,
                       std::function<void(const std::string&)> complain) {
    std::string error;
    if (!WriteFile(options.saveFrame, replayed, error)) return {SetupStatus::Failed, error};
    if (source) {
        source = [draw = source, path = options.saveFrame, complain = std::move(complain)](int index) {
            std::vector<std::uint8_t> frame = draw(index);
            std::string failure;
            if (!WriteFile(path, frame, failure)) complain(failure);
            return frame;
        };
    }
    return {};
}

// The lines that describe the device set up.
std::string SetupLines(const SimulationOptions& options, const Sensor& sensor) {
    const bool hid = options.transport == "hid", replay = !options.replay.empty();
    std::string source = "frame replayed from " + Shown(options.replay);
    if (!replay) {
        source = "synthetic finger, seed " + std::to_string(options.seed) + ", ";
        source += options.sameImpression ? "impression " + std::to_string(options.impression) + " on every frame"
                                         : "impression " + std::to_string(options.impression) +
                                               " on the first frame, a new one on each after";
    }
    std::string lines = "simulated sensor: " + sensor.summary + "\n" + "frame: " + source;
    if (!options.saveFrame.empty())
        lines += replay ? "\nraw sensor frame written to " + Shown(options.saveFrame)
                        : "\nraw sensor frames written to " + Shown(options.saveFrame) + " as they are delivered";
    if (options.busTime)
        lines += hid ? "\nbus time: 1 ms for each HID report, in or out (full speed)"
                     : "\nbus time: mass-storage data at 53248000 bytes a second (high-speed bulk)";
    if (hid && sensor.params.imageSize > kHidFrameCapacity)
        lines += "\nnote: one HID exchange carries at most " + std::to_string(kHidFrameCapacity) +
                 " bytes of frame; this sensor's frame is " + std::to_string(sensor.params.imageSize) + " bytes";
    return lines;
}

}  // namespace

// The device and its timed events. The hooks run inside the library's calls,
// on whichever thread makes them.
struct Simulation::State {
    std::mutex mutex;
    std::string transport;
    std::string refusal;
    std::shared_ptr<SimStorageDevice> storage;
    std::shared_ptr<SimHidCaptureDevice> hid;
    Say say;
    std::uint32_t start = 0;
    int commands = 0;
    std::optional<int> unplugAfter;
    std::optional<std::uint32_t> replugAfter;
    std::optional<std::uint32_t> unpluggedAt;
    bool replugged = false;
    std::optional<std::uint32_t> fingerAt;
    bool fingerPut = false;

    std::string Time(std::uint32_t now) const { return "t = " + std::to_string(now - start) + " ms"; }

    // Forgets the device before and its events, and takes the new ones'.
    void Reset(const SimulationOptions& options, Say newSay, std::string newRefusal) {
        std::lock_guard<std::mutex> hold(mutex);
        transport = options.transport;
        refusal = std::move(newRefusal);
        storage.reset();
        hid.reset();
        say = std::move(newSay);
        commands = 0;
        unplugAfter = options.unplugAfter;
        replugAfter = options.replugAfterMs;
        unpluggedAt.reset();
        replugged = false;
        fingerAt = options.fingerAfterMs;
        fingerPut = false;
    }

    // Plugs the device in on its transport and hooks its commands and the
    // platform's sleeps to the timed events, which count from now.
    void PlugDevice(const SimulationOptions& options, Models models);

    void OnCommand() {
        std::lock_guard<std::mutex> hold(mutex);
        const std::uint32_t now = SimPlatform::Instance().Now();
        ++commands;
        if (unplugAfter && !unpluggedAt && commands > *unplugAfter) {
            if (storage) storage->Unplug();
            if (hid) hid->Unplug();
            unpluggedAt = now;
            say("[simulated device] unplugged after " + std::to_string(*unplugAfter) + " commands, at " + Time(now));
        }
        TimeHasCome(now);
    }

    void OnSleep(std::uint32_t now) {
        std::lock_guard<std::mutex> hold(mutex);
        TimeHasCome(now);
    }

    // The events whose time has come by `now`.
    void TimeHasCome(std::uint32_t now) {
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

Simulation::Simulation() : state_(std::make_unique<State>()) {
}

Simulation::~Simulation() = default;

Simulation& Simulation::Instance() {
    // Never destroyed: its hooks run inside the library's calls to the end,
    // the unloading library's last waits included, after ordinary static
    // objects may be gone.
    static Simulation* const simulation = new Simulation();
    return *simulation;
}

void Simulation::State::PlugDevice(const SimulationOptions& options, Models models) {
    SimPlatform& platform = SimPlatform::Instance();
    platform.SetBusTime(options.busTime);
    if (options.transport == "hid") {
        hid = PlugHidDevice(std::move(models.hid));
        if (!options.fingerAfterMs) hid->PutFinger();
        hid->OnRequest([this](const HidRequestRecord&) { OnCommand(); });
    } else if (options.transport == "storage") {
        storage = PlugStorageDevice(std::move(models.storage));
    } else {
        storage = PlugProxiedStorageDevice(std::move(models.storage)).device;
    }
    if (storage) storage->OnCommand([this](const ScsiRequest&) { OnCommand(); });
    platform.OnSleep([this](std::uint32_t now) { OnSleep(now); });
    std::lock_guard<std::mutex> hold(mutex);
    start = platform.Now();
}

SetupResult Simulation::Plug(const SimulationOptions& options, Say say) {
    Sensor sensor;
    SetupResult result = ChooseSensor(options, sensor);
    if (Failed(result)) return result;
    std::vector<std::uint8_t> replayed;
    result = ReadReplayed(options, sensor, replayed);
    if (Failed(result)) return result;
    Models models = BuildModels(options, sensor, replayed);
    State& s = *state_;
    if (!options.saveFrame.empty()) {
        result = SaveFrames(options, replayed, models.Source(options.transport == "hid"),
                            [&s](const std::string& failure) { s.say("[simulated device] " + failure); });
        if (Failed(result)) return result;
    }
    s.Reset(options, std::move(say), RecordRefusalOf(options, sensor));
    s.PlugDevice(options, std::move(models));
    return {SetupStatus::Ok, SetupLines(options, sensor)};
}

void Simulation::Unhook() {
    SimPlatform::Instance().OnSleep(nullptr);
}

std::string Simulation::TransportLine() const {
    std::lock_guard<std::mutex> hold(state_->mutex);
    const std::string& t = state_->transport;
    if (t == "hid") return "hid (simulated HID device, chosen with --transport)";
    if (t == "proxy") return "proxy (simulated mass-storage device behind the proxy service, chosen with --transport)";
    return "storage (simulated mass-storage device, chosen with --transport)";
}

std::string Simulation::RecordRefusal() const {
    std::lock_guard<std::mutex> hold(state_->mutex);
    return state_->refusal;
}

void PrepareFrames(const SimulationOptions& options) {
    Sensor sensor;
    if (!options.replay.empty() || Failed(ChooseSensor(options, sensor)) || !RecordRefusalOf(options, sensor).empty())
        return;
    PreloadMasterPrint(options.seed);
}

}  // namespace livescan::sim
