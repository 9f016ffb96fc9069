// What the service needs from the capture side, in its own terms: the
// readers present, a capture with a deadline and a requested score that can
// be cancelled, a reader's preview frames, and notice of readers arriving
// and leaving. The product serves it from the extended capture interface
// (ex_capture_port.cpp); the tests serve it from a double, so that the HTTP
// layer and its rules are tested without any device.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace livescan::service {

// What the port knows of a reader's availability; the service adds "busy"
// for readers it is capturing from itself.
enum class ReaderState { Ready, Busy, NotReady };

struct ReaderInfo {
    std::string id;     // stable: the reader's serial text
    std::string form;   // "storage" or "hid"
    std::string model;  // the device's own description
    int width = 0;      // the images it delivers
    int height = 0;
    int ppi = 0;
    int frameIntervalMs = 0;  // the form's time for one frame, as far as it is known (0: unknown)
    ReaderState state = ReaderState::Ready;
    std::string stateReason;  // why it is not ready, in words
};

// One image from a reader with its quality. Flags are the image library's
// quality feedback flags (LSI_QUALITY_*).
struct Frame {
    std::vector<std::uint8_t> pixels;  // width * height, grey, row 0 at the top
    int width = 0;
    int height = 0;
    int ppi = 0;
    int quality = -1;  // 0..100, or -1 when not measured
    int flags = 0;
    std::uint64_t number = 0;  // the frame's number in its stream
    std::uint32_t timeMs = 0;  // when it was taken, on the port's clock
};

enum class CaptureEnd {
    Captured,      // the requested score was reached
    DeadlineBest,  // the deadline came first: the best frame seen
    NoFinger,      // the deadline came and no frame showed a finger
    Cancelled,
    Removed,   // the reader went away during the capture
    NoReader,  // no such reader
    NotReady,  // the reader is present but cannot be opened
    Failed,    // anything else; the reason says what
};

struct CaptureRequest {
    std::string reader;
    std::uint32_t deadlineMs = 10000;
    int score = 0;   // the quality that ends the capture at once
    int frames = 1;  // consecutive frames at or above the score
};

struct CaptureResult {
    CaptureEnd end = CaptureEnd::Failed;
    Frame frame;         // for Captured and DeadlineBest
    std::string reason;  // in words, for every end but Captured
    std::uint32_t elapsedMs = 0;
};

// Ends a capture from another thread. The port registers how (once per
// capture); Cancel() runs it at once, or as soon as it is registered. The
// hook runs under the cancellation's own lock: the port calls Clear()
// before its capture returns, never while holding a lock the hook takes.
class Cancellation {
public:
    void Cancel();
    bool Cancelled() const;
    // Sets how to cancel; runs it at once if Cancel() came first. Cleared
    // by Clear() before the port's capture returns.
    void SetHook(std::function<void()> hook);
    void Clear();

private:
    mutable std::mutex guard_;
    bool cancelled_ = false;
    std::function<void()> hook_;
};

struct ReaderEvent {
    enum Kind { Arrived, Removed } kind = Arrived;
    ReaderInfo reader;  // for Removed, only the id is sure to be set
};

// A running preview; destroying it stops the stream and returns once no
// frame callback runs any more.
class PreviewStream {
public:
    virtual ~PreviewStream() = default;
};

// Called with each frame on the port's thread; return false to stop.
using FrameCallback = std::function<bool(const Frame&)>;
// Called once when the stream ends by itself (the reader went away, the
// device failed), with the reason; not called when the stream is destroyed.
using StreamEndCallback = std::function<void(const std::string& reason)>;
using EventCallback = std::function<void(const ReaderEvent&)>;

class CapturePort {
public:
    virtual ~CapturePort() = default;

    // The readers present now.
    virtual std::vector<ReaderInfo> ListReaders() = 0;
    // Captures from one reader; blocks until the end, at the latest shortly
    // after the deadline or a cancel.
    virtual CaptureResult Capture(const CaptureRequest& request, Cancellation& cancel) = 0;
    // Starts a reader's preview; null with `error` set when it cannot.
    virtual std::unique_ptr<PreviewStream> StartPreview(const std::string& reader, FrameCallback onFrame,
                                                        StreamEndCallback onEnd, std::string& error) = 0;
    // Where arrivals and removals go (on the port's thread); set once,
    // before the service starts.
    virtual void SetEventCallback(EventCallback callback) = 0;
};

}  // namespace livescan::service
