#include "readers/preview_stream.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <new>
#include <system_error>

#include "readers/callback_marks.h"
#include "readers/reader.h"

namespace livescan::readers {

namespace {

constexpr std::size_t kImageBytes = 92160;

// The streams' threads still running, to their last release of the stream.
struct StreamThreads {
    std::mutex mutex;
    std::condition_variable ended;
    int running = 0;
};

StreamThreads& Threads() {
    static StreamThreads* threads = new StreamThreads();  // never destroyed: threads may outlive exit's destructors
    return *threads;
}

// Starts `work` on a detached thread of its own, counted until the thread
// has let go of it and of what it holds (the stream, and with it the reader).
void StartCounted(std::function<void()> work, std::thread::id* id) {
    StreamThreads& threads = Threads();
    {
        std::lock_guard<std::mutex> hold(threads.mutex);
        ++threads.running;
    }
    try {
        std::thread thread([work = std::move(work)]() mutable {
            work();
            work = nullptr;
            StreamThreads& counted = Threads();
            std::lock_guard<std::mutex> hold(counted.mutex);
            --counted.running;
            counted.ended.notify_all();
        });
        if (id != nullptr) *id = thread.get_id();
        thread.detach();
    } catch (...) {
        std::lock_guard<std::mutex> hold(threads.mutex);
        --threads.running;
        throw;
    }
}

}  // namespace

bool WaitStreamThreadsEnded(std::uint32_t waitMs) {
    StreamThreads& threads = Threads();
    std::unique_lock<std::mutex> hold(threads.mutex);
    return threads.ended.wait_for(hold, std::chrono::milliseconds(waitMs), [&] { return threads.running == 0; });
}

PreviewStream::PreviewStream(std::shared_ptr<Reader> reader, LSX_PreviewCallback callback, void* context)
    : reader_(std::move(reader)), callback_(callback), context_(context) {
}

PreviewStream::~PreviewStream() = default;

int PreviewStream::Start() {
    try {
        latest_.resize(kImageBytes);
        slot_.resize(kImageBytes);
        std::shared_ptr<PreviewStream> self = shared_from_this();
        {
            std::lock_guard<std::mutex> hold(mutex_);
            acquiring_ = true;
            delivering_ = true;
        }
        std::thread::id deliveryThread;
        try {
            StartCounted([self] { self->Deliver(); }, &deliveryThread);
        } catch (const std::system_error&) {
            std::lock_guard<std::mutex> hold(mutex_);
            acquiring_ = false;
            delivering_ = false;
            return LSX_ERR_MEMORY;
        }
        {
            std::lock_guard<std::mutex> hold(mutex_);
            deliveryThread_ = deliveryThread;
        }
        try {
            StartCounted([self] { self->Acquire(); }, nullptr);
        } catch (const std::system_error&) {
            RequestStop();
            std::lock_guard<std::mutex> hold(mutex_);
            acquiring_ = false;
            changed_.notify_all();
            return LSX_ERR_MEMORY;
        }
        return LSX_OK;
    } catch (const std::bad_alloc&) {
        return LSX_ERR_MEMORY;
    }
}

void PreviewStream::RequestStop() {
    stop_.Raise();
    std::lock_guard<std::mutex> hold(mutex_);
    changed_.notify_all();
}

bool PreviewStream::Ended() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return !acquiring_ || stop_.Raised();
}

int PreviewStream::EndReason() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return endReason_;
}

bool PreviewStream::WaitAcquisitionEnded(const Deadline& deadline) {
    std::unique_lock<std::mutex> hold(mutex_);
    return WaitFor(
               hold, changed_, [this] { return !acquiring_; }, deadline, nullptr) == WaitEnd::Ready;
}

bool PreviewStream::WaitDeliveryEnded(const Deadline& deadline) {
    std::unique_lock<std::mutex> hold(mutex_);
    return WaitFor(
               hold, changed_, [this] { return !delivering_; }, deadline, nullptr) == WaitEnd::Ready;
}

bool PreviewStream::OnDeliveryThread() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return deliveryThread_ == std::this_thread::get_id();
}

StreamFrame PreviewStream::NextFrame(Operation& operation, std::uint8_t* image, LSX_FrameInfo& frame) {
    std::unique_lock<std::mutex> hold(mutex_);
    const int after = latestInfo_.number;
    const WaitEnd end = WaitFor(
        hold, changed_, [&] { return latestInfo_.number > after || !acquiring_; }, operation.Time(), &operation.Stop());
    if (end == WaitEnd::Stopped) return StreamFrame::Stopped;
    if (end == WaitEnd::TimedOut) return StreamFrame::TimedOut;
    if (latestInfo_.number <= after) return StreamFrame::Ended;
    std::memcpy(image, latest_.data(), kImageBytes);
    frame = latestInfo_;
    frame.dropped = 0;
    frame.fromStream = 1;
    return StreamFrame::Taken;
}

bool PreviewStream::Latest(std::uint8_t* image, LSX_FrameInfo& frame) const {
    std::lock_guard<std::mutex> hold(mutex_);
    if (latestInfo_.number == 0) return false;
    std::memcpy(image, latest_.data(), kImageBytes);
    frame = latestInfo_;
    frame.dropped = 0;
    frame.fromStream = 1;
    return true;
}

void PreviewStream::Acquire() {
    std::vector<std::uint8_t> image(kImageBytes);
    int reason = LSX_OK;
    std::uint32_t begun = 0;
    while (!stop_.Raised()) {
        LSX_FrameInfo frame{};
        int result;
        try {
            Operation operation(reader_.get(), Deadline::Longest(), &stop_);
            if (!PaceFrame(*reader_, begun, &operation.Stop())) break;
            result = ReadFrame(*reader_, operation, image.data(), frame, true);
        } catch (const std::bad_alloc&) {
            result = LSX_ERR_MEMORY;
        } catch (...) {
            // Nothing may leave a thread of the library's own.
            result = LSX_ERR_DEVICE;
        }
        if (result != LSX_OK) {
            // A stop of the stream's own is no failure of the reader's.
            if (!stop_.Raised() || result == LSX_ERR_CLOSED || result == LSX_ERR_REMOVED) reason = result;
            break;
        }
        std::lock_guard<std::mutex> hold(mutex_);
        std::memcpy(latest_.data(), image.data(), kImageBytes);
        latestInfo_ = frame;
        if (slotFull_) ++dropped_;
        std::memcpy(slot_.data(), image.data(), kImageBytes);
        slotInfo_ = frame;
        slotFull_ = true;
        changed_.notify_all();
    }
    std::lock_guard<std::mutex> hold(mutex_);
    endReason_ = reason;
    acquiring_ = false;
    changed_.notify_all();
}

void PreviewStream::Deliver() {
    std::vector<std::uint8_t> image(kImageBytes);
    std::unique_lock<std::mutex> hold(mutex_);
    for (;;) {
        changed_.wait(hold, [this] { return slotFull_ || !acquiring_ || stop_.Raised(); });
        if (stop_.Raised() || !slotFull_) break;
        image.swap(slot_);
        LSX_FrameInfo frame = slotInfo_;
        frame.dropped = dropped_;
        slotFull_ = false;
        hold.unlock();
        int answer = LSX_STOP;
        try {
            const CallbackMark mark(CallbackKind::Preview, reader_.get());
            answer = callback_(context_, &frame, image.data());
        } catch (...) {
            // A host's exception ends its stream; it never leaves this thread.
        }
        hold.lock();
        if (answer == LSX_STOP) {
            hold.unlock();
            RequestStop();
            hold.lock();
            break;
        }
    }
    delivering_ = false;
    changed_.notify_all();
}

}  // namespace livescan::readers
