/*
 * Turns simulation options into simulated capture devices and plays their timed events:
 * unplugging, plugging back in, a finger landing and lifting. PlugAll first checks, reads and
 * builds each device without plugging it in, so that an option refused anywhere leaves the devices
 * already plugged as they were. Then State::Reset drops those, and State::PlugDevices plugs the
 * new ones in and hooks their commands and the platform's sleeps. From then on the library's own
 * calls drive the events: each command and each sleep reads the virtual clock and fires what has
 * come due. One mutex in State guards the devices and their event flags, and the State methods
 * named TimeHasCome expect it to be held already.
 */
#include "sim/simulation.h"

#include <array>
#include <atomic>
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
#include "sim/press_timeline.h"
#include "sim/sim_storage_device.h"
#include "sim/synthetic_finger.h"

namespace livescan::sim {

namespace {

// Filled by ParseSensor. The fpc1011c flag comes from the two fixed names alone: a custom size
// with the same kind number still gets an ordinary parameter record.
struct Sensor {
    DeviceParams params{};
    bool fpc1011c = false;  // identified by its product string, not by a record
    std::string summary;
};

std::string Describe(const DeviceParams& p) {
    // One resolution is printed for both axes because the sensors parsed here are made with the
    // same dpi in x and y.
    std::string s = "kind " + std::to_string(p.sensorKind) + ", " + std::to_string(p.width) + " x " +
                    std::to_string(p.height) + " at " + std::to_string(p.xResolution) + " dpi, " +
                    (p.flipRows ? "bottom row first" : "top row first");
    if (Is400x302Sensor(p)) s += ", keystone optics";
    return s;
}

// Takes plain digits only, so signs, blanks and an empty text are refused. The limit of six
// characters keeps the value below 1000000, where std::stol cannot overflow and throw. Leading
// zeros pass: "0500" is 500. `out` is left alone on failure, so a caller's default survives.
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
    // Splits the name at its commas. The last part is taken with a huge count, which substr cuts
    // to what is left; a trailing comma gives an empty part, which the loop over the options below
    // refuses.
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = name.find(',', start);
        parts.push_back(name.substr(start, comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    const std::string& size = parts[0];
    // In "256x360@500" x is 3 and at is 7, so the height is the 3 characters from position 4.
    // Requiring the '@' after the 'x' keeps the length at - x - 1 from wrapping round below zero.
    const std::size_t x = size.find('x'), at = size.find('@');
    if (x == std::string::npos || at == std::string::npos || at < x) return false;
    int width = 0, height = 0, dpi = 0, kind = kSensor256x360;
    bool flipped = false;
    if (!ParseDimension(size.substr(0, x), 1, 2048, width) ||
        !ParseDimension(size.substr(x + 1, at - x - 1), 1, 2048, height) ||
        !ParseDimension(size.substr(at + 1), 1, 65535, dpi))
        return false;
    // The options may come in either order, and a repeated kind= overrides the one before. An
    // unknown word refuses the whole name.
    for (std::size_t i = 1; i < parts.size(); ++i) {
        if (parts[i] == "flipped") {
            flipped = true;
        } else if (parts[i].compare(0, 5, "kind=") == 0) {
            if (!ParseDimension(parts[i].substr(5), 0, 65535, kind)) return false;
        } else {
            return false;
        }
    }
    // The casts lose nothing: the sizes were held to 2048 and the resolution and kind to 65535.
    // The sensor is written only here, once the whole text has been accepted.
    sensor.params = MakeParams(static_cast<std::uint16_t>(kind), static_cast<std::uint16_t>(width),
                               static_cast<std::uint16_t>(height), static_cast<std::uint16_t>(dpi),
                               static_cast<std::uint16_t>(dpi), flipped);
    return true;
}

// The fixed names are tried first and what is left must be a custom size. "256x360" alone is a
// fixed name; as a custom size it would fail for want of "@DPI". In each pair of names, the one
// that differs from the plain name is the flipped one.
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
    // Reached for a fault that has no case above. It must not be empty, since Refusal reads an
    // empty text as a valid record.
    return "it breaks a validity rule";
}

// What identification on the transport makes of the record: storage
// identification tests a record's validity (the FPC1011C's is fixed), HID
// identification whether one exchange carries its frame, and both then
// whether the pipeline's buffers hold it.
std::string Refusal(const DeviceParams& p, bool hid, bool fixedRecord) {
    // The checks run in the order identification meets them and the first that fails gives the
    // text. An empty result means the library takes the record, so each failure needs words.
    if (!hid && !fixedRecord) {
        std::string broken = BrokenRule(p);
        if (!broken.empty()) return broken;
    }
    if (hid && !HidFrameServable(p)) {
        // A frame of no bytes gets its own text, because the one about the HID capacity would be
        // wrong for it.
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
    // The two writes cover bytes 10 to 16 and 26 to 29, so the array needs at least 30 bytes; what
    // lies between them keeps the model's values.
    static_assert(N >= 30, "the serial fields end at byte 29");
    char head[8];
    // The remainder keeps the number to four digits, so the text is 7 characters and its ending
    // zero fills head exactly. Seed 123456 gives SIM3456. The copy below takes 7 bytes and leaves
    // the zero out.
    std::snprintf(head, sizeof head, "SIM%04u", static_cast<unsigned>(seed % 10000));
    std::memcpy(&info[10], head, 7);
    std::memcpy(&info[26], "DEMO", 4);
}

// Replaces `bytes` with the file's content. On false, `error` holds the text to show, and after a
// failure midway `bytes` may hold what was read up to then.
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
        // Stopping here bounds the memory a wrong path can take. The cut-off read still returns
        // true; it is the size comparison in ReadReplayed that turns such a file down.
        if (bytes.size() > (64u << 20)) break;  // far beyond any frame a record can announce
    }
    // The error flag has to be read before the close, after which f may no longer be used. fread
    // returns 0 at the end of the file and on an error alike, so the loop cannot tell them apart.
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) error = "cannot read " + Shown(path);
    return !failed;
}

// An empty `bytes` is a valid request that makes an empty file; SaveFrames uses it to prove that
// the path can be written.
bool WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes, std::string& error) {
    std::string why;
    std::FILE* f = OpenRegularFile(path, FileUse::Write, why);
    if (f == nullptr) {
        error = "cannot write " + Shown(path) + ": " + why;
        return false;
    }
    const bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose stands first in the condition so that the file is closed even when the write fell
    // short. Its result counts too, since buffered bytes may reach the disk only at the close.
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
    // State::TimeHasCome relies on this check: it calls the HID device for --finger-after without
    // testing that there is one.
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
    // Without --replay the vector stays empty, and SaveFrames counts on that. A file that cannot
    // be read is reported as Failed, one of the wrong size as Usage.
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
    // Only the model of the chosen transport is filled and plugged in; the other keeps its
    // defaults. Source picks the matching frame source, which is empty when a frame is replayed.
    HidModel hid;
    StorageModel storage;
    FrameSource& Source(bool isHid) { return isHid ? hid.frameSource : storage.frameSource; }
};

// The finger and its presses the options describe.
FingerSettings FingerOf(const SimulationOptions& options) {
    // An option that is not set leaves the default of FingerSettings in place. The paired options
    // carry a low and a high bound, which std::tie assigns together. BuildModels and the timed
    // press in PlugAll both call this, so they describe the same finger.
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
    return finger;
}

Models BuildModels(const SimulationOptions& options, const Sensor& sensor, const std::vector<std::uint8_t>& replayed) {
    const FingerSettings finger = FingerOf(options);
    const bool hid = options.transport == "hid", replay = !options.replay.empty();
    const bool flip = sensor.params.flipRows != 0;
    Models models;
    // A replayed frame goes into the model itself and no source is set, so the same bytes are
    // served each time. For storage both banks get it, whichever one the library reads.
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
    // The marks come last because the assignments above replace a whole model, its info bytes
    // included. Marking both models spares a test of the transport; the unused one is never
    // plugged in.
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
    // For a finger `replayed` is empty, so this makes an empty file that the first delivered frame
    // then fills.
    if (!WriteFile(options.saveFrame, replayed, error)) return {SetupStatus::Failed, error};
    if (source) {
        // Wraps the source: `draw` is a copy of the old one, taken before the assignment replaces
        // it, so the new source does not call itself. A failed write is told through `complain`
        // and the frame is still delivered, so saving cannot disturb a capture.
        source = [draw = source, path = options.saveFrame, complain = std::move(complain)](int index) {
            std::vector<std::uint8_t> frame = draw(index);
            std::string failure;
            if (!WriteFile(path, frame, failure)) complain(failure);
            return frame;
        };
    }
    return {};
}

// `text` with `prefix` before each of its lines.
std::string EachLineAfter(const std::string& prefix, const std::string& text) {
    // With the prefix "device 2: ", the text "a\nb" becomes "device 2: a\ndevice 2: b". Each piece
    // keeps its newline, so nothing is added at the end. An empty prefix gives the text back
    // unchanged.
    std::string lines;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find('\n', start);
        lines += prefix + text.substr(start, end == std::string::npos ? std::string::npos : end + 1 - start);
        if (end == std::string::npos) return lines;
        start = end + 1;
    }
}

// The lines that describe the device set up.
std::string SetupLines(const SimulationOptions& options, const Sensor& sensor) {
    const bool hid = options.transport == "hid", replay = !options.replay.empty();
    std::string source = "frame replayed from " + Shown(options.replay);
    if (!replay) {
        source = "synthetic finger, seed " + std::to_string(options.seed) + ", ";
        if (options.pressAtMs) {
            source += "impression " + std::to_string(options.impression) +
                      " pressed at t = " + std::to_string(*options.pressAtMs) + " ms, settling over " +
                      std::to_string(options.settleMs) + " ms" +
                      (options.liftAtMs ? ", lifted at t = " + std::to_string(*options.liftAtMs) + " ms" : "") +
                      "; the sensor bare before";
        } else {
            source += options.sameImpression ? "impression " + std::to_string(options.impression) + " on every frame"
                                             : "impression " + std::to_string(options.impression) +
                                                   " on the first frame, a new one on each after";
        }
    }
    // The times are joined with commas, so 500 and 1200 read "500,1200". The text starts with its
    // own newline and goes at the end of the source, because the frame line is built from the
    // source below.
    if (!options.timetable.empty()) {
        std::string times;
        for (std::uint32_t t : options.timetable) times += (times.empty() ? "" : ",") + std::to_string(t);
        source += "\ntimetable: unplugged and plugged back in by turns at t = " + times + " ms";
    }
    std::string lines = "simulated sensor: " + sensor.summary + "\n" + "frame: " + source;
    if (!options.saveFrame.empty())
        lines += replay ? "\nraw sensor frame written to " + Shown(options.saveFrame)
                        : "\nraw sensor frames written to " + Shown(options.saveFrame) + " as they are delivered";
    if (options.busTime)
        lines += hid ? "\nbus time: 1 ms for each HID report, in or out (full speed)"
                     : "\nbus time: mass-storage data at 53248000 bytes a second (high-speed bulk)";
    // A note and not a failure: the device is still set up, so that the library's answer to such a
    // sensor can be seen.
    if (hid && sensor.params.imageSize > kHidFrameCapacity)
        lines += "\nnote: one HID exchange carries at most " + std::to_string(kHidFrameCapacity) +
                 " bytes of frame; this sensor's frame is " + std::to_string(sensor.params.imageSize) + " bytes";
    return lines;
}

}  // namespace

// One plugged device and its timed events.
struct PluggedDevice {
    SimulationOptions options;
    // Empty when the library is expected to take the record.
    std::string refusal;
    // PlugDevices sets one of these two pointers, by transport, and the other stays null; hence
    // the tests before their use.
    std::shared_ptr<SimStorageDevice> storage;
    std::shared_ptr<SimHidCaptureDevice> hid;
    int commands = 0;
    // Set only when the device goes after a number of commands, not by the timetable. The replug
    // delay counts from it, so that delay has no effect on timetable unplugs.
    std::optional<std::uint32_t> unpluggedAt;
    bool replugged = false;
    bool fingerPut = false;
    std::size_t timetableDone = 0;  // times of the timetable that have come
    // Latches, like the flags above: once set, the event does not fire again for this device.
    bool landed = false, lifted = false;

    void Unplug() {
        if (storage) storage->Unplug();
        if (hid) hid->Unplug();
    }
    void Replug() {
        if (storage) storage->Replug();
        if (hid) hid->Replug();
    }
};

// The devices and their timed events. The hooks run inside the library's
// calls, on whichever thread makes them.
struct Simulation::State {
    // Held while events fire and while `say` runs, and it is not recursive: a `say` that calls
    // back into a Simulation method which locks would deadlock.
    std::mutex mutex;
    std::vector<std::unique_ptr<PluggedDevice>> devices;
    Say say;
    std::uint32_t start = 0;
    // When the devices were plugged in, for the frames a press draws.
    std::shared_ptr<std::atomic<std::uint32_t>> startTick = std::make_shared<std::atomic<std::uint32_t>>(0);

    // The unsigned difference stays right when the 32-bit clock wraps: a start of 0xFFFFFFFB and a
    // now of 5 give 10 ms.
    std::string Time(std::uint32_t now) const { return "t = " + std::to_string(now - start) + " ms"; }
    // "[simulated device]" for the one device, "[simulated device 2]" among several.
    std::string Name(const PluggedDevice& device) const {
        // The number is the device's place in the list plus one, found by address, so it matches
        // the "device N: " prefixes of PlugAll.
        if (devices.size() < 2) return "[simulated device]";
        for (std::size_t i = 0; i < devices.size(); ++i)
            if (devices[i].get() == &device) return "[simulated device " + std::to_string(i + 1) + "]";
        return "[simulated device]";
    }

    // Forgets the devices before and their events.
    void Reset(Say newSay) {
        std::lock_guard<std::mutex> hold(mutex);
        devices.clear();
        say = std::move(newSay);
    }

    // Plugs each device in on its transport and hooks its commands and the
    // platform's sleeps to the timed events, which count from now.
    void PlugDevices(std::vector<std::pair<SimulationOptions, Models>> built, std::vector<std::string> refusals);

    void OnCommand(PluggedDevice& device) {
        std::lock_guard<std::mutex> hold(mutex);
        const std::uint32_t now = SimPlatform::Instance().Now();
        // Counted before the comparison, so with unplugAfter = 3 the fourth command trips it, and
        // with 0 the first. For storage the hook runs before the command is served and outside the
        // device's lock, so Unplug may be called here and that command already meets an absent
        // device.
        ++device.commands;
        const std::optional<int>& after = device.options.unplugAfter;
        if (after && !device.unpluggedAt && device.commands > *after) {
            device.Unplug();
            device.unpluggedAt = now;
            say(Name(device) + " unplugged after " + std::to_string(*after) + " commands, at " + Time(now));
        }
        // Comes after the unplug above, so a replug delay of 0 brings the device back within the
        // same call.
        TimeHasCome(now);
    }

    // Lets events come while the library only waits and sends nothing, as when it waits for an
    // unplugged device to return.
    void OnSleep(std::uint32_t now) {
        std::lock_guard<std::mutex> hold(mutex);
        TimeHasCome(now);
    }

    // The events whose time has come by `now`, on every device.
    void TimeHasCome(std::uint32_t now) {
        for (const std::unique_ptr<PluggedDevice>& device : devices) TimeHasCome(*device, now);
    }

    // An event fires at the first command or sleep at or after its time, not exactly on it: with a
    // press set for 1000 and calls at 950 and 1050, it lands and is reported at 1050.
    void TimeHasCome(PluggedDevice& d, std::uint32_t now) {
        const SimulationOptions& o = d.options;
        const std::uint32_t since = now - start;
        if (d.unpluggedAt && o.replugAfterMs && !d.replugged &&
            static_cast<std::uint32_t>(now - *d.unpluggedAt) >= *o.replugAfterMs) {
            d.replugged = true;
            d.Replug();
            say(Name(d) + " plugged back in at " + Time(now));
        }
        // Even places in the timetable unplug and odd ones plug back in. The loop catches up on
        // several times at once: with 100, 200, 300 and 250 ms gone, it unplugs, plugs in and
        // leaves the third for later. It stops at the first time still ahead, so the times must be
        // in ascending order.
        while (d.timetableDone < o.timetable.size() && since >= o.timetable[d.timetableDone]) {
            const bool out = d.timetableDone % 2 == 0;
            ++d.timetableDone;
            if (out) {
                d.Unplug();
                say(Name(d) + " unplugged by the timetable at " + Time(now));
            } else {
                d.Replug();
                say(Name(d) + " plugged back in by the timetable at " + Time(now));
            }
        }
        if (o.fingerAfterMs && !d.fingerPut && since >= *o.fingerAfterMs) {
            d.fingerPut = true;
            d.hid->PutFinger();
            say(Name(d) + " finger put on the sensor at " + Time(now));
        }
        // A storage device has no finger to report; there the press shows only in the frames,
        // which follow the same times through PressTimeline.
        if (o.pressAtMs && !d.landed && since >= *o.pressAtMs) {
            d.landed = true;
            if (d.hid) d.hid->PutFinger();
            say(Name(d) + " finger lands on the sensor at " + Time(now));
        }
        // Needs a landed finger, so a lift time without a press time does nothing. Standing after
        // the press, it lets both fire in order when one long sleep passes both times.
        if (o.liftAtMs && d.landed && !d.lifted && since >= *o.liftAtMs) {
            d.lifted = true;
            if (d.hid) d.hid->LiftFinger();
            say(Name(d) + " finger lifted at " + Time(now));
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

namespace {

// The interface of the `index`th device (from 0) of a transport: the first
// at the path a single device has.
std::string DevicePath(const char* first, const char* number, std::size_t index) {
    // Index 0 keeps the path unchanged; index 1 puts "0002" in place of the first occurrence of
    // `number`. The remainder keeps the result to four digits. A path without `number` comes back
    // as it is.
    std::string path = first;
    if (index == 0) return path;
    char digits[8];
    std::snprintf(digits, sizeof digits, "%04u", static_cast<unsigned>(index + 1) % 10000u);
    const std::size_t at = path.find(number);
    if (at != std::string::npos) path.replace(at, std::strlen(number), digits);
    return path;
}

}  // namespace

void Simulation::State::PlugDevices(std::vector<std::pair<SimulationOptions, Models>> built,
                                    std::vector<std::string> refusals) {
    SimPlatform& platform = SimPlatform::Instance();
    bool busTime = false;
    // HID devices are numbered apart from the others. Storage and proxied devices share one count
    // because both take their paths from kSimStoragePath.
    std::size_t storageCount = 0, hidCount = 0;
    bool proxyStarted = false;
    // Held to the end, so a command that reaches a new device early waits in its hook until
    // `start` is set.
    std::lock_guard<std::mutex> hold(mutex);
    for (std::size_t i = 0; i < built.size(); ++i) {
        auto& [options, models] = built[i];
        auto device = std::make_unique<PluggedDevice>();
        device->options = options;
        device->refusal = std::move(refusals[i]);
        // The platform has a single bus time setting, so one device asking for it turns it on for
        // all.
        busTime = busTime || options.busTime;
        // The USB device's serial number is the whole seed, of four digits at
        // least (0001 for seed 1), so that devices whose serial texts share
        // the seed's last digits tell apart.
        char serial[16];
        std::snprintf(serial, sizeof serial, "%04u", static_cast<unsigned>(options.seed));
        if (options.transport == "hid") {
            device->hid = PlugHidDevice(std::move(models.hid), 65, 65, DevicePath(kSimHidPath, "0000", hidCount++),
                                        0x5A3C, 0x1302, serial);
            // With no time set for it, the finger rests on the sensor from the start; otherwise
            // TimeHasCome puts it there.
            if (!options.fingerAfterMs && !options.pressAtMs) device->hid->PutFinger();
        } else {
            const std::string path = DevicePath(kSimStoragePath, "0001", storageCount++);
            if (options.transport == "storage") {
                device->storage = PlugStorageDevice(std::move(models.storage), path, InterfaceClass::Disk, serial);
            } else if (!proxyStarted) {
                device->storage =
                    PlugProxiedStorageDevice(std::move(models.storage), path, InterfaceClass::Disk, serial).device;
                proxyStarted = true;
            } else {
                // The one proxy service serves every device the library may not open.
                device->storage =
                    PlugRefusedStorageDevice(std::move(models.storage), path, InterfaceClass::Disk, serial);
            }
        }
        // Taken before the move into the list. The hooks may keep it because moving a unique_ptr,
        // or growing the vector, leaves the device itself where it is.
        PluggedDevice* plugged = device.get();
        if (plugged->hid) plugged->hid->OnRequest([this, plugged](const HidRequestRecord&) { OnCommand(*plugged); });
        if (plugged->storage) plugged->storage->OnCommand([this, plugged](const ScsiRequest&) { OnCommand(*plugged); });
        devices.push_back(std::move(device));
    }
    platform.SetBusTime(busTime);
    platform.OnSleep([this](std::uint32_t now) { OnSleep(now); });
    // Read once all the devices are in, so that event times do not include the plugging. The same
    // tick goes to startTick for the frame sources of timed presses.
    start = platform.Now();
    startTick->store(start);
    // A timetable that keeps a device out from the start does so now.
    TimeHasCome(start);
}

SetupResult Simulation::Plug(const SimulationOptions& options, Say say) {
    return PlugAll({options}, std::move(say));
}

// The first device that fails ends the call, with its number before the message when there are
// several. Files named by --save-frame are made during the checks, so those of earlier devices may
// already exist by then.
SetupResult Simulation::PlugAll(const std::vector<SimulationOptions>& devices, Say say) {
    State& s = *state_;
    std::vector<std::pair<SimulationOptions, Models>> built;
    std::vector<std::string> refusals;
    std::string lines;
    for (std::size_t i = 0; i < devices.size(); ++i) {
        const SimulationOptions& options = devices[i];
        const std::string device = devices.size() > 1 ? "device " + std::to_string(i + 1) + ": " : std::string();
        Sensor sensor;
        SetupResult result = ChooseSensor(options, sensor);
        if (!Failed(result)) {
            std::vector<std::uint8_t> replayed;
            result = ReadReplayed(options, sensor, replayed);
            if (!Failed(result)) {
                Models models = BuildModels(options, sensor, replayed);
                // A timed press replaces the source BuildModels made, so that a frame depends on
                // when it is drawn. A replayed frame takes precedence over it.
                if (options.pressAtMs && options.replay.empty()) {
                    PressTimeline timeline{*options.pressAtMs, options.settleMs, options.liftAtMs};
                    FingerSettings finger = FingerOf(options);
                    // The source shares ownership of the tick and reads it anew on each draw. It
                    // can therefore be built here, before PlugDevices stores the real starting
                    // time.
                    auto startTick = s.startTick;
                    const DeviceParams params =
                        sensor.fpc1011c ? MakeParams(kSensorFpc1011c, 152, 200, 363, 363, sensor.params.flipRows != 0)
                                        : sensor.params;
                    models.Source(options.transport == "hid") =
                        PressedFingerFrames(params, finger, timeline,
                                            [startTick] { return SimPlatform::Instance().Now() - startTick->load(); });
                }
                // Must follow the press above: SaveFrames wraps whatever source is there, and one
                // set afterwards would go unsaved.
                if (!options.saveFrame.empty()) {
                    result = SaveFrames(options, replayed, models.Source(options.transport == "hid"),
                                        [&s](const std::string& failure) { s.say("[simulated device] " + failure); });
                }
                if (!Failed(result)) {
                    // Added together with the entry in `built`, since PlugDevices matches the two
                    // by index. A refusal does not stop the setup; it is kept for RecordRefusal.
                    refusals.push_back(RecordRefusalOf(options, sensor));
                    built.emplace_back(options, std::move(models));
                    if (!lines.empty()) lines += "\n";
                    lines += EachLineAfter(device, SetupLines(options, sensor));
                }
            }
        }
        if (Failed(result)) {
            result.message = device + result.message;
            return result;
        }
    }
    // Comes once all devices have passed, and before plugging, so that events due at the start are
    // told to the new `say`.
    s.Reset(std::move(say));
    s.PlugDevices(std::move(built), std::move(refusals));
    return {SetupStatus::Ok, lines};
}

// Fires due events without a command or a sleep, for a caller that has moved the clock some other
// way. It takes the lock that State's method of the same name expects.
void Simulation::TimeHasCome() {
    State& s = *state_;
    std::lock_guard<std::mutex> hold(s.mutex);
    if (!s.devices.empty()) s.TimeHasCome(SimPlatform::Instance().Now());
}

void Simulation::Unhook() {
    // Sleeps no longer bring events after this; the devices' command hooks still do.
    SimPlatform::Instance().OnSleep(nullptr);
}

std::string Simulation::TransportLine() const {
    std::lock_guard<std::mutex> hold(state_->mutex);
    std::string lines;
    for (std::size_t i = 0; i < state_->devices.size(); ++i) {
        const std::string& t = state_->devices[i]->options.transport;
        std::string line = t == "hid"     ? "hid (simulated HID device, chosen with --transport)"
                           : t == "proxy" ? "proxy (simulated mass-storage device behind the proxy service, chosen "
                                            "with --transport)"
                                          : "storage (simulated mass-storage device, chosen with --transport)";
        if (state_->devices.size() > 1) line = "device " + std::to_string(i + 1) + ": " + line;
        lines += (lines.empty() ? "" : "\n") + line;
    }
    // With no device plugged in, storage is the answer.
    if (lines.empty()) lines = "storage (simulated mass-storage device, chosen with --transport)";
    return lines;
}

std::string Simulation::RecordRefusal() const {
    std::lock_guard<std::mutex> hold(state_->mutex);
    // Only the first refused device is reported, with its number when there are several.
    for (std::size_t i = 0; i < state_->devices.size(); ++i) {
        const std::string& refusal = state_->devices[i]->refusal;
        if (refusal.empty()) continue;
        return state_->devices.size() > 1 ? "device " + std::to_string(i + 1) + ": " + refusal : refusal;
    }
    return {};
}

// Loads the seed's master print ahead of the first frame. It is skipped where no synthetic frame
// will be needed: with a replayed frame, options that fail, or a record the library refuses.
void PrepareFrames(const SimulationOptions& options) {
    Sensor sensor;
    if (!options.replay.empty() || Failed(ChooseSensor(options, sensor)) || !RecordRefusalOf(options, sensor).empty())
        return;
    PreloadMasterPrint(options.seed);
}

}  // namespace livescan::sim
