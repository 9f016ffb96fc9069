// What a session asks of a device, as one table of operations per
// transport, over the whole life of a link: finding and opening the device
// (with its identification), reading a frame, beeping, asking for the
// finger, ending transfers from another thread, releasing, and the rules of
// closing and retrying. The storage and HID tables are
// storage_transport.cpp and hid_transport.cpp; transports.h lists them in
// the order Init tries them. A session holds one link and calls through its
// table; nothing else branches on the kind of transport.
//
// Nothing here belongs to one session: a link is a value of its own, and the
// operations take the link they act on, so that several sessions (several
// readers) may use the same tables, each with links of its own.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/platform.h"

namespace livescan {

struct SensorIdentity;
struct Transport;

enum class TransportKind : std::int32_t { Storage = 0, Hid = 1, None = 2, Failed = -1 };

// One opened device. Each transport's link (StorageLink, HidLink) begins
// with this; `transport` is the table that serves it, `node` the listed
// interface it was opened on.
struct DeviceLink {
    const Transport* transport = nullptr;
    std::string node;
};

// Decides whether an identified device can be used (its frame buffers could
// be made ready for its record).
using SensorAcceptor = std::function<bool(const SensorIdentity&)>;

// Decides whether a listed interface may be opened at all; one it refuses is
// passed over as if it were not listed (a session of one reader leaving the
// devices of the others alone).
using InterfaceFilter = std::function<bool(const InterfaceEntry&)>;

// What a search for a device works with.
struct DeviceSearch {
    SensorIdentity& identity;  // identification writes here; the session takes it over
    SensorAcceptor accept;
    InterfaceFilter consider;  // empty: every listed interface
};

// What looking for a device came to.
struct DeviceOpening {
    DeviceLink* link = nullptr;  // the device, opened, identified and accepted; null otherwise
    // A device of the maker was found and opened, whether or not it could
    // then be used: the session's settings start afresh.
    bool found = false;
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
    Failed,   // the device refused the command, or the transfer failed
    Stopped,  // the link's transfers were ended (Close)
};

enum class FingerAnswer {
    Present,   // a finger lies on the sensor
    Absent,    // the device reports no finger
    NoAnswer,  // nobody to ask, or the device did not say
    Failed,    // the question or its answer went wrong
};

// How a session gives a link of the transport up.
enum class CloseRule {
    // Opens nest: an open while the session holds the link counts it, and
    // a Close counts one down. The last one ends the link's transfers,
    // stops the session, waits 200 ms dispatching messages and releases the
    // link.
    Counted,
    // An open replaces the link (the old one is released first); a Close
    // ends its transfers and releases it at once.
    AtOnce,
};

// What a session's retry loop does between a failed try and the next.
enum class RetryRule {
    // Lets the link go (counted down, released at zero, without Close's
    // stop and wait) and, after the pause, looks for the device anew: one
    // unplugged and plugged back in is found again.
    LookAgain,
    // Keeps the link and, once no other call uses it and after the pause,
    // tries it again.
    SameLink,
};

struct Transport {
    TransportKind kind;
    const char* name;  // for people: "mass storage", "HID"

    // Looks for the first present device of the maker in the transport's
    // order (among the interfaces `search.consider` leaves), opens it,
    // identifies it into `search.identity` and offers it to `search.accept`.
    // A device passed over is released before the next is tried; whatever
    // identification wrote for it stays in the identity. Null for the tables
    // of no transport.
    DeviceOpening (*open)(const DeviceSearch& search);
    // One raw frame into `request.frame`.
    FrameRead (*readFrame)(DeviceLink& link, const FrameRequest& request);
    // Sounds the beeper with `value` (0, 1 or 2).
    BeepResult (*beep)(DeviceLink& link, std::int32_t value);
    // Whether a finger lies on the sensor.
    FingerAnswer (*askFinger)(DeviceLink& link);
    // Ends the link's transfers, from any thread: those in flight and those
    // to come end at once (Stopped). The link stays valid until released.
    void (*stop)(DeviceLink& link);
    // Closes the device and frees the link; null is ignored. The caller
    // makes sure that nothing uses the link any more.
    void (*release)(DeviceLink* link);

    CloseRule close;
    RetryRule retry;
};

// The table of no transport: before any device was opened (None), or after
// an Init that found none (Failed). Neither ever has a link, so none of
// their operations is asked for; a Close on them is a Close at once.
const Transport& NoTransport(TransportKind kind);

}  // namespace livescan
