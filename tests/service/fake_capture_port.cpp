#include "fake_capture_port.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace livescan::service::testing {

struct FakeCapturePort::Stream : PreviewStream {
    FakeCapturePort* port = nullptr;
    std::string reader;
    std::atomic<bool> stop{false};
    std::thread thread;
    ~Stream() override {
        stop = true;
        if (thread.joinable()) thread.join();
        --port->activeStreams_;
    }
};

FakeCapturePort::FakeCapturePort() = default;
FakeCapturePort::~FakeCapturePort() = default;

ReaderInfo FakeCapturePort::Reader(const std::string& id, ReaderState state) {
    ReaderInfo reader;
    reader.id = id;
    reader.form = "storage";
    reader.model = "simulated reader " + id;
    reader.width = 32;
    reader.height = 40;
    reader.ppi = 500;
    reader.frameIntervalMs = 5;
    reader.state = state;
    if (state == ReaderState::NotReady) reader.stateReason = "held by another program";
    return reader;
}

Frame FakeCapturePort::MakeFrame(int quality, std::uint64_t number) const {
    Frame frame;
    frame.width = width_;
    frame.height = height_;
    frame.ppi = 500;
    frame.pixels.assign(static_cast<std::size_t>(width_) * height_, static_cast<std::uint8_t>(number * 7));
    if (width_ > 64 && height_ > 64) {
        // Rings about an off-centre core, their contrast the quality's.
        const double contrast = std::max(0, std::min(quality, 100)) / 100.0;
        for (int y = 0; y < height_; ++y)
            for (int x = 0; x < width_; ++x) {
                const double dx = x - width_ * 0.5, dy = (y - height_ * 0.45) * 0.8;
                const double r = std::sqrt(dx * dx + dy * dy);
                const double inside = std::max(0.0, 1.0 - r / (width_ * 0.48));
                const double ridge = std::cos(r * 0.75 + static_cast<double>(number) * 0.05);
                frame.pixels[static_cast<std::size_t>(y) * width_ + x] = static_cast<std::uint8_t>(
                    std::clamp(235.0 - inside * contrast * (110.0 + 90.0 * ridge), 0.0, 255.0));
            }
    }
    frame.quality = quality;
    frame.flags = flags_;
    frame.number = number;
    frame.timeMs = static_cast<std::uint32_t>(number * 5);
    return frame;
}

std::vector<ReaderInfo> FakeCapturePort::ListReaders() {
    ++listCalls_;
    std::lock_guard<std::mutex> hold(guard_);
    return readers_;
}

void FakeCapturePort::SetReaders(std::vector<ReaderInfo> readers) {
    std::lock_guard<std::mutex> hold(guard_);
    readers_ = std::move(readers);
}

void FakeCapturePort::Plug(const ReaderInfo& reader) {
    EventCallback events;
    {
        std::lock_guard<std::mutex> hold(guard_);
        readers_.push_back(reader);
        unplugged_.erase(std::remove(unplugged_.begin(), unplugged_.end(), reader.id), unplugged_.end());
        events = events_;
    }
    if (events) events({ReaderEvent::Arrived, reader});
}

void FakeCapturePort::Unplug(const std::string& id) {
    EventCallback events;
    {
        std::lock_guard<std::mutex> hold(guard_);
        readers_.erase(
            std::remove_if(readers_.begin(), readers_.end(), [&](const ReaderInfo& r) { return r.id == id; }),
            readers_.end());
        unplugged_.push_back(id);
        events = events_;
        changed_.notify_all();
    }
    ReaderEvent event;
    event.kind = ReaderEvent::Removed;
    event.reader.id = id;
    if (events) events(event);
}

void FakeCapturePort::SetQualities(std::vector<int> qualities, int flags) {
    std::lock_guard<std::mutex> hold(guard_);
    qualities_ = std::move(qualities);
    flags_ = flags;
}

void FakeCapturePort::SetEventCallback(EventCallback callback) {
    std::lock_guard<std::mutex> hold(guard_);
    events_ = std::move(callback);
}

bool FakeCapturePort::WaitForCapture(int timeoutMs) {
    std::unique_lock<std::mutex> hold(guard_);
    return changed_.wait_for(hold, std::chrono::milliseconds(timeoutMs), [&] { return capturesRunning_ > 0; });
}

CaptureResult FakeCapturePort::Capture(const CaptureRequest& request, Cancellation& cancel) {
    ++captureCalls_;
    const auto start = std::chrono::steady_clock::now();
    CaptureResult result;
    std::unique_lock<std::mutex> hold(guard_);
    const bool present =
        std::any_of(readers_.begin(), readers_.end(), [&](const ReaderInfo& r) { return r.id == request.reader; });
    if (!present) {
        result.end = CaptureEnd::NoReader;
        result.reason = "no such reader";
        return result;
    }
    ++capturesRunning_;
    changed_.notify_all();
    bool cancelled = false;
    hold.unlock();
    cancel.SetHook([&] {
        std::lock_guard<std::mutex> inner(guard_);
        cancelled = true;
        changed_.notify_all();
    });
    hold.lock();
    const auto deadline = start + std::chrono::milliseconds(request.deadlineMs);
    Frame best;
    int streak = 0;
    for (std::uint64_t n = 1;; ++n) {
        const bool ended = changed_.wait_until(
            hold, std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(frameIntervalMs_)),
            [&] {
                return cancelled || std::find(unplugged_.begin(), unplugged_.end(), request.reader) != unplugged_.end();
            });
        if (ended) {
            result.end = cancelled ? CaptureEnd::Cancelled : CaptureEnd::Removed;
            result.reason = cancelled ? "cancelled" : "the reader was removed";
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            result.end = best.quality > 0 ? CaptureEnd::DeadlineBest : CaptureEnd::NoFinger;
            result.reason = "the deadline came first";
            result.frame = best;
            break;
        }
        const int quality = qualities_[static_cast<std::size_t>(std::min<std::uint64_t>(n - 1, qualities_.size() - 1))];
        Frame frame = MakeFrame(quality, n);
        if (frame.quality > best.quality) best = frame;
        streak = quality >= request.score ? streak + 1 : 0;
        if (quality > 0 && streak >= request.frames) {
            result.end = CaptureEnd::Captured;
            result.frame = frame;
            break;
        }
    }
    --capturesRunning_;
    hold.unlock();
    cancel.Clear();
    result.elapsedMs = static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    return result;
}

std::unique_ptr<PreviewStream> FakeCapturePort::StartPreview(const std::string& reader, FrameCallback onFrame,
                                                             StreamEndCallback onEnd, std::string& error) {
    ++previewCalls_;
    {
        std::lock_guard<std::mutex> hold(guard_);
        if (std::none_of(readers_.begin(), readers_.end(), [&](const ReaderInfo& r) { return r.id == reader; })) {
            error = "no such reader";
            return nullptr;
        }
    }
    auto stream = std::make_unique<Stream>();
    stream->port = this;
    stream->reader = reader;
    ++activeStreams_;
    Stream* self = stream.get();
    stream->thread = std::thread([this, self, onFrame, onEnd] {
        for (std::uint64_t n = 1; !self->stop; ++n) {
            std::this_thread::sleep_for(std::chrono::milliseconds(frameIntervalMs_));
            int quality = 0;
            {
                std::lock_guard<std::mutex> hold(guard_);
                if (std::find(unplugged_.begin(), unplugged_.end(), self->reader) != unplugged_.end()) {
                    onEnd("the reader was removed");
                    return;
                }
                quality = qualities_[static_cast<std::size_t>(std::min<std::uint64_t>(n - 1, qualities_.size() - 1))];
            }
            if (!onFrame(MakeFrame(quality, n))) return;
        }
    });
    return stream;
}

}  // namespace livescan::service::testing
