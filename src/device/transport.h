// What the session asks of a device, as one table of operations per
// transport (storage_transport.h, hid_transport.h). The session chooses the
// table when it opens a device and calls through it; nothing else branches
// on the kind of transport.
#pragma once

#include <cstdint>

namespace livescan {

struct HidLink;
struct StorageLink;

enum class TransportKind : std::int32_t { Storage = 0, Hid = 1, None = 2, Failed = -1 };

// The session's open links. Either, both or neither may be open; a table
// speaks over its own and leaves the other alone.
struct DeviceLinks {
    StorageLink* storage = nullptr;
    HidLink* hid = nullptr;
};

// Where one raw frame goes: `imageSize` bytes at `frame`.
struct FrameRequest {
    std::uint8_t* frame = nullptr;
    std::uint32_t imageSize = 0;
    std::uint8_t paramBank = 0;  // sent with every chunk a storage device is asked for
};

enum class FrameRead {
    Complete,    // the whole frame is in
    LinkFailed,  // a chunk read failed: the link is taken as lost, nothing is made of the buffer
    Incomplete,  // the frame did not arrive whole; the buffer holds what came
    Stopped,     // the link's transfers were ended (Close): nothing is made of the buffer
};

enum class BeepResult {
    Sounded,
    Failed,       // the device refused the command, or the transfer failed
    NoTransport,  // no transport is in use
    Stopped,      // the link's transfers were ended (Close)
};

enum class FingerAnswer {
    Present,   // a finger lies on the sensor
    Absent,    // the device reports no finger
    NoAnswer,  // nobody to ask, or the device did not say
    Failed,    // the question or its answer went wrong
};

struct Transport {
    TransportKind kind;
    // One raw frame into `request.frame`.
    FrameRead (*readFrame)(const DeviceLinks& links, const FrameRequest& request);
    // Sounds the beeper with `value` (0, 1 or 2).
    BeepResult (*beep)(const DeviceLinks& links, std::int32_t value);
    // Whether a finger lies on the sensor.
    FingerAnswer (*askFinger)(const DeviceLinks& links);
    // Closes and frees this transport's link in `links` (null is ignored).
    void (*release)(const DeviceLinks& links);
    // Ends the transfers of this transport's link in `links`, from any
    // thread: those in flight and those to come end at once. The link stays
    // valid until it is released.
    void (*stop)(const DeviceLinks& links);
};

// The table in use before any device was opened (None), or after an Init
// that found none (Failed): frames fail and beeps find no transport.
const Transport& NoTransport(TransportKind kind);

}  // namespace livescan
