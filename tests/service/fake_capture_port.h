// A double of the capture port: readers as the test sets them, frames made
// on a thread of its own at a set interval with qualities from a script,
// captures that end as the test says, and a count of every call, so that a
// test can show a refused request never reached the capture side.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "capture_port.h"

namespace livescan::service::testing {

class FakeCapturePort : public CapturePort {
public:
    FakeCapturePort();
    ~FakeCapturePort() override;

    std::vector<ReaderInfo> ListReaders() override;
    CaptureResult Capture(const CaptureRequest& request, Cancellation& cancel) override;
    std::unique_ptr<PreviewStream> StartPreview(const std::string& reader, FrameCallback onFrame,
                                                StreamEndCallback onEnd, std::string& error) override;
    void SetEventCallback(EventCallback callback) override;

    // Set up.
    void SetReaders(std::vector<ReaderInfo> readers);
    void Plug(const ReaderInfo& reader);  // with an arrival event
    void Unplug(const std::string& id);   // with a removal event; its streams and captures end
    // The qualities of successive frames; the last repeats.
    void SetQualities(std::vector<int> qualities, int flags = 0);
    void SetFrameInterval(int ms) { frameIntervalMs_ = ms; }
    // The frames' size; above 64 x 64 they show rings whose contrast
    // follows their quality, for a page to show.
    void SetFrameSize(int width, int height) { width_ = width, height_ = height; }
    // How a capture ends when no quality reaches its score before its
    // deadline: the fake plays the scripted frames at the interval.
    static ReaderInfo Reader(const std::string& id, ReaderState state = ReaderState::Ready);

    // Every call into the port, for the tests of the access rules.
    int Calls() const { return listCalls_ + captureCalls_ + previewCalls_; }
    int CaptureCalls() const { return captureCalls_; }
    int PreviewCalls() const { return previewCalls_; }
    int ActiveStreams() const { return activeStreams_; }
    // Blocks until a capture is running (for busy and cancel tests).
    bool WaitForCapture(int timeoutMs);

    Frame MakeFrame(int quality, std::uint64_t number) const;

private:
    struct Stream;
    std::mutex guard_;
    std::condition_variable changed_;
    std::vector<ReaderInfo> readers_;
    std::vector<int> qualities_{70};
    int flags_ = 0;
    std::atomic<int> frameIntervalMs_{5};
    int width_ = 32;
    int height_ = 40;
    EventCallback events_;
    std::atomic<int> listCalls_{0}, captureCalls_{0}, previewCalls_{0}, activeStreams_{0};
    int capturesRunning_ = 0;
    std::vector<std::string> unplugged_;
};

}  // namespace livescan::service::testing
