// A reader's preview stream: one thread reads and judges frames as fast as
// the form delivers them (taking the reader's turn for each, so that other
// calls' commands come between two frames), another hands them to the
// host's callback. One frame at most waits for the host: a frame the host
// has not taken when the next is ready is dropped and counted. Captures
// during the stream take the stream's frames.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "livescan_ex.h"
#include "readers/cancel_signal.h"
#include "readers/deadline.h"

namespace livescan::readers {

class Reader;
class Operation;

enum class StreamFrame {
    Taken,     // a frame read after the call began
    Ended,     // the stream ended first (EndReason says why)
    Stopped,   // the caller's operation was stopped
    TimedOut,  // its deadline came
};

// Waits up to `waitMs` until no stream's thread runs any more (each has
// returned and let go of its stream); false when one still did. For tests
// and tools that run many sessions in one process.
bool WaitStreamThreadsEnded(std::uint32_t waitMs);

class PreviewStream : public std::enable_shared_from_this<PreviewStream> {
public:
    PreviewStream(std::shared_ptr<Reader> reader, LSX_PreviewCallback callback, void* context);
    ~PreviewStream();

    // Starts both threads: LSX_OK, or LSX_ERR_MEMORY when they cannot be had.
    int Start();
    // Ends the stream, from any thread: the frame being read is abandoned and
    // no callback begins after this.
    void RequestStop();
    bool Ended() const;
    // Why the stream's reads ended: LSX_OK when it was stopped, else the code
    // that ended them (LSX_ERR_REMOVED, _DEVICE, _CLOSED).
    int EndReason() const;

    // Waits until the reading thread (and its use of the device) has ended.
    bool WaitAcquisitionEnded(const Deadline& deadline);
    // Waits until the delivery thread has returned from its last callback.
    bool WaitDeliveryEnded(const Deadline& deadline);
    // The calling thread is the stream's delivery thread (in its callback).
    bool OnDeliveryThread() const;

    // The next frame read after the call began, within `operation`.
    StreamFrame NextFrame(Operation& operation, std::uint8_t* image, LSX_FrameInfo& frame);
    // The latest frame read, if any.
    bool Latest(std::uint8_t* image, LSX_FrameInfo& frame) const;

private:
    void Acquire();
    void Deliver();

    std::shared_ptr<Reader> reader_;
    const LSX_PreviewCallback callback_;
    void* const context_;
    CancelSignal stop_;  // given to every frame's operation

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool acquiring_ = false;
    bool delivering_ = false;
    int endReason_ = LSX_OK;
    std::thread::id deliveryThread_;
    std::vector<std::uint8_t> latest_;
    LSX_FrameInfo latestInfo_{};
    std::vector<std::uint8_t> slot_;  // the one frame waiting for the host
    LSX_FrameInfo slotInfo_{};
    bool slotFull_ = false;
    int dropped_ = 0;
};

}  // namespace livescan::readers
