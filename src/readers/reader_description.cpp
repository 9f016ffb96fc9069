#include "readers/reader_description.h"

#include "device/device_params.h"

namespace livescan::readers {

namespace {

constexpr std::uint64_t kStorageBusBytesPerSecond = 13u * 512u * 8000u;
constexpr std::uint32_t kHidBusBytesPerMs = 64;
constexpr std::uint32_t kHidFrameBytes = 64;
constexpr std::size_t kMaxIdLength = 63;

char Printable(std::uint8_t byte) {
    return byte >= 0x20 && byte < 0x7F ? static_cast<char>(byte) : '?';
}

void AppendField(std::string& text, const std::uint8_t* info, int first, int last) {
    for (int i = first; i <= last && info[i] != 0; ++i) text += Printable(info[i]);
}

// The model its information block names in its first bytes, when they are
// printable text; else the sensor's.
std::string ModelOf(const SensorIdentity& identity) {
    std::string model;
    for (int i = 0; i < 10 && identity.info[i] != 0; ++i) {
        const std::uint8_t byte = identity.info[i];
        if (byte < 0x20 || byte >= 0x7F) {
            model.clear();
            break;
        }
        model += static_cast<char>(byte);
    }
    if (!model.empty()) return model;
    const DeviceParams& p = identity.params;
    if (p.sensorKind == kSensorFpc1011c) return "FPC1011C";
    if (Is400x302Sensor(p)) return "400x302";
    return std::to_string(p.width) + "x" + std::to_string(p.height);
}

}  // namespace

std::string SerialText(const SensorIdentity& identity) {
    std::string text;
    AppendField(text, identity.info, 10, 16);
    AppendField(text, identity.info, 26, 29);
    return text;
}

std::string ReaderId(const SensorIdentity& identity, const InterfaceEntry& entry) {
    std::string id = SerialText(identity);
    std::string usb;
    for (char c : entry.usb.serial) usb += Printable(static_cast<std::uint8_t>(c));
    if (!usb.empty() && usb != id) id += "/" + usb;
    if (id.empty()) id = entry.node;
    // It must fit LSX_ReaderInfo.id with its terminator.
    if (id.size() > kMaxIdLength) id.resize(kMaxIdLength);
    return id;
}

int FrameIntervalMs(bool hid, std::uint32_t imageBytes) {
    if (hid) {
        const std::uint64_t bytes = 2u * kHidFrameBytes + static_cast<std::uint64_t>(imageBytes);
        return static_cast<int>((bytes + kHidBusBytesPerMs - 1) / kHidBusBytesPerMs);
    }
    const std::uint64_t scaled = static_cast<std::uint64_t>(imageBytes) * 1000u;
    return static_cast<int>((scaled + kStorageBusBytesPerSecond - 1) / kStorageBusBytesPerSecond);
}

ReaderDescription Describe(const SensorIdentity& identity, const InterfaceEntry& entry, bool viaProxy) {
    ReaderDescription d;
    const bool hid = entry.kind == InterfaceClass::Hid;
    d.id = ReaderId(identity, entry);
    d.model = ModelOf(identity);
    d.form = hid ? 2 : 1;
    d.viaProxy = viaProxy;
    d.sensorWidth = identity.params.width;
    d.sensorHeight = identity.params.height;
    d.sensorPpi = identity.params.xResolution;
    d.frameIntervalMs = FrameIntervalMs(hid, identity.params.imageSize);
    d.fingerQuery = hid;
    return d;
}

}  // namespace livescan::readers
