#include "ex_capture_port.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <list>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace livescan::service {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kStopDeadlineMs = 2000;

std::string Text(const char* chars, std::size_t size) {
    std::size_t n = 0;
    while (n < size && chars[n] != '\0') ++n;
    return std::string(chars, n);
}

ReaderInfo FromEx(const LSX_ReaderInfo& ex) {
    ReaderInfo reader;
    reader.id = Text(ex.id, sizeof ex.id);
    reader.model = Text(ex.model, sizeof ex.model);
    reader.form = ex.form == LSX_FORM_HID ? "hid" : "storage";
    reader.width = LSX_IMAGE_WIDTH;
    reader.height = LSX_IMAGE_HEIGHT;
    reader.ppi = 500;
    reader.frameIntervalMs = ex.frameIntervalMs;
    reader.state = ex.state == LSX_STATE_IN_USE ? ReaderState::NotReady : ReaderState::Ready;
    if (ex.state == LSX_STATE_IN_USE) reader.stateReason = "held by the fixed interface's session";
    return reader;
}

Frame FromEx(const LSX_FrameInfo& info, const unsigned char* image) {
    Frame frame;
    frame.pixels.assign(image, image + LSX_IMAGE_BYTES);
    frame.width = LSX_IMAGE_WIDTH;
    frame.height = LSX_IMAGE_HEIGHT;
    frame.ppi = 500;
    frame.quality = info.quality;
    frame.flags = info.feedback;
    frame.number = info.number > 0 ? static_cast<std::uint64_t>(info.number) : 0;
    frame.timeMs = info.timeMs > 0 ? static_cast<std::uint32_t>(info.timeMs) : 0;
    return frame;
}

class ExCapturePort;

// One preview stream; the library calls back with its context.
struct ExStream {
    ExCapturePort* port = nullptr;
    std::string reader;
    LSX_Reader handle = nullptr;
    FrameCallback onFrame;
    StreamEndCallback onEnd;
    int stallMs = 4000;
    std::atomic<bool> ended{false};
    std::atomic<long long> lastFrameMs{0};
};

long long NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

int LSX_API OnPreviewFrame(void* context, const LSX_FrameInfo* frame, const unsigned char* image) {
    auto* stream = static_cast<ExStream*>(context);
    stream->lastFrameMs = NowMs();
    if (stream->ended || frame == nullptr || image == nullptr) return LSX_STOP;
    return stream->onFrame(FromEx(*frame, image)) ? LSX_CONTINUE : LSX_STOP;
}

class ExCapturePort : public CapturePort {
public:
    ExCapturePort(const ExFunctions& functions, ExPortTimes times) : fx_(functions), times_(times) {}

    bool Start(std::string& error) {
        // The readers present now; the watch's first arrivals say the same.
        LSX_ReaderInfo infos[16];
        int count = 0;
        if (fx_.ListReaders(infos, 16, &count, times_.openDeadlineMs, nullptr) == LSX_OK) {
            std::lock_guard<std::mutex> hold(guard_);
            for (int i = 0; i < count && i < 16; ++i) Present(FromEx(infos[i]));
        }
        const int result = fx_.WatchReaders(&OnWatch, this, &watch_);
        if (result != LSX_OK) {
            error = "the hot-plug watch did not start: " + ResultText(result);
            return false;
        }
        housekeeper_ = std::thread([this] { Housekeeping(); });
        return true;
    }

    ~ExCapturePort() override {
        {
            std::lock_guard<std::mutex> hold(guard_);
            stopping_ = true;
            wake_.notify_all();
        }
        if (housekeeper_.joinable()) housekeeper_.join();
        if (watch_ != nullptr) fx_.StopWatching(watch_, kStopDeadlineMs);
        std::map<std::string, std::shared_ptr<Open>> open;
        {
            std::lock_guard<std::mutex> hold(guard_);
            open.swap(open_);
        }
        for (auto& [id, reader] : open) fx_.CloseReader(reader->handle);
        // Streams whose callback never returned in time are freed only now,
        // once nothing can call them any more.
        for (ExStream* stream : abandoned_) delete stream;
    }

    std::vector<ReaderInfo> ListReaders() override {
        std::lock_guard<std::mutex> hold(guard_);
        std::vector<ReaderInfo> readers;
        for (const std::string& id : order_) {
            ReaderInfo reader = present_.at(id);
            auto refused = notReady_.find(id);
            if (refused != notReady_.end()) {
                reader.state = ReaderState::NotReady;
                reader.stateReason = refused->second;
            }
            readers.push_back(reader);
        }
        return readers;
    }

    CaptureResult Capture(const CaptureRequest& request, Cancellation& cancel) override {
        const auto start = Clock::now();
        CaptureResult result;
        int code = LSX_OK;
        std::shared_ptr<Open> reader = Acquire(request.reader, code);
        if (!reader) {
            Fill(result, code, false);
            return result;
        }
        LSX_Cancel raise = nullptr;
        fx_.NewCancel(&raise);
        cancel.SetHook([this, raise] {
            if (raise != nullptr) fx_.RaiseCancel(raise);
        });
        std::vector<unsigned char> image(LSX_IMAGE_BYTES);
        LSX_FrameInfo info{};
        const int deadline = static_cast<int>(request.deadlineMs);
        const bool auto_ = request.score > 0;
        code = auto_ ? fx_.AutoCapture(reader->handle, request.score, request.frames > 0 ? request.frames : 1, deadline,
                                       raise, image.data(), &info)
                     : fx_.Capture(reader->handle, image.data(), deadline, raise, &info);
        cancel.Clear();
        if (raise != nullptr) fx_.FreeCancel(raise);
        Release(reader);
        if (code == LSX_OK) {
            result.frame = FromEx(info, image.data());
            result.end = info.reason == LSX_REASON_DEADLINE ? CaptureEnd::DeadlineBest : CaptureEnd::Captured;
            if (result.end == CaptureEnd::DeadlineBest)
                result.reason = "the deadline came before " + std::to_string(request.frames) +
                                " frame(s) in a row reached " + std::to_string(request.score);
        } else {
            Fill(result, code, auto_);
        }
        result.elapsedMs = static_cast<std::uint32_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
        return result;
    }

    std::unique_ptr<PreviewStream> StartPreview(const std::string& id, FrameCallback onFrame, StreamEndCallback onEnd,
                                                std::string& error) override {
        int code = LSX_OK;
        std::shared_ptr<Open> reader = Acquire(id, code);
        if (!reader) {
            error = ResultText(code);
            return nullptr;
        }
        auto* stream = new ExStream;
        stream->port = this;
        stream->reader = id;
        stream->handle = reader->handle;
        stream->onFrame = std::move(onFrame);
        stream->onEnd = std::move(onEnd);
        stream->stallMs = std::max(times_.stallFloorMs, 4 * reader->frameIntervalMs);
        stream->lastFrameMs = NowMs();
        {
            std::lock_guard<std::mutex> hold(guard_);
            streams_.push_back(stream);
        }
        code = fx_.StartPreview(reader->handle, &OnPreviewFrame, stream);
        if (code != LSX_OK) {
            {
                std::lock_guard<std::mutex> hold(guard_);
                streams_.remove(stream);
            }
            delete stream;
            Release(reader);
            error = ResultText(code);
            return nullptr;
        }
        return std::make_unique<Running>(*this, stream, reader);
    }

    void SetEventCallback(EventCallback callback) override {
        std::lock_guard<std::mutex> hold(guard_);
        events_ = std::move(callback);
    }

private:
    // A reader this port holds open.
    struct Open {
        LSX_Reader handle = nullptr;
        int users = 0;
        Clock::time_point lastUse;
        bool removed = false;
        int frameIntervalMs = 0;
    };

    // A running preview; its end stops the library's stream.
    class Running : public PreviewStream {
    public:
        Running(ExCapturePort& port, ExStream* stream, std::shared_ptr<Open> reader)
            : port_(port), stream_(stream), reader_(std::move(reader)) {}
        ~Running() override { port_.EndStream(stream_, reader_); }

    private:
        ExCapturePort& port_;
        ExStream* stream_;
        std::shared_ptr<Open> reader_;
    };

    std::string ResultText(int code) {
        char text[256] = {};
        if (fx_.ResultText(code, LSX_LANGUAGE_ENGLISH, text, sizeof text) < 0) return "error " + std::to_string(code);
        return text;
    }

    void Fill(CaptureResult& result, int code, bool autoCapture) {
        result.reason = ResultText(code);
        switch (code) {
        case LSX_ERR_TIMEOUT: result.end = autoCapture ? CaptureEnd::NoFinger : CaptureEnd::Failed; break;
        case LSX_ERR_CANCELLED: result.end = CaptureEnd::Cancelled; break;
        case LSX_ERR_REMOVED: result.end = CaptureEnd::Removed; break;
        case LSX_ERR_NOT_FOUND: result.end = CaptureEnd::NoReader; break;
        case LSX_ERR_IN_USE: result.end = CaptureEnd::NotReady; break;
        default: result.end = CaptureEnd::Failed; break;
        }
    }

    // Called with guard_ held.
    void Present(const ReaderInfo& reader) {
        if (present_.count(reader.id) == 0) order_.push_back(reader.id);
        present_[reader.id] = reader;
    }

    std::shared_ptr<Open> Acquire(const std::string& id, int& code) {
        {
            std::lock_guard<std::mutex> hold(guard_);
            auto found = open_.find(id);
            if (found != open_.end() && !found->second->removed) {
                ++found->second->users;
                return found->second;
            }
        }
        // One opening at a time: a second caller for the same reader finds
        // it open when its turn comes.
        std::lock_guard<std::mutex> opening(openGuard_);
        {
            std::lock_guard<std::mutex> hold(guard_);
            auto found = open_.find(id);
            if (found != open_.end() && !found->second->removed) {
                ++found->second->users;
                return found->second;
            }
        }
        LSX_Reader handle = nullptr;
        code = fx_.OpenReader(id.empty() ? nullptr : id.c_str(), &handle, times_.openDeadlineMs, nullptr);
        std::lock_guard<std::mutex> hold(guard_);
        if (code != LSX_OK) {
            if (code == LSX_ERR_IN_USE) notReady_[id] = "held by another program or session";
            return nullptr;
        }
        notReady_.erase(id);
        auto reader = std::make_shared<Open>();
        reader->handle = handle;
        reader->users = 1;
        LSX_ReaderInfo info{};
        if (fx_.GetReaderInfo(handle, &info) == LSX_OK) reader->frameIntervalMs = info.frameIntervalMs;
        auto previous = open_.find(id);
        if (previous != open_.end()) stale_.push_back(previous->second);
        open_[id] = reader;
        return reader;
    }

    void Release(const std::shared_ptr<Open>& reader) {
        std::lock_guard<std::mutex> hold(guard_);
        --reader->users;
        reader->lastUse = Clock::now();
        wake_.notify_all();
    }

    // Tells the service of streams that ended by themselves; a stream the
    // service has meanwhile stopped (EndStream, under the same guard) is
    // passed over.
    void NoticeEnds(const std::vector<ExStream*>& streams, const std::string& reason) {
        std::lock_guard<std::mutex> ending(endGuard_);
        for (ExStream* stream : streams) {
            bool running = false;
            {
                std::lock_guard<std::mutex> hold(guard_);
                for (ExStream* s : streams_) running = running || s == stream;
            }
            if (running)
                stream->onEnd(reason.empty()
                                  ? "the reader sent no frame for " + std::to_string(stream->stallMs / 1000) + " s"
                                  : reason);
        }
    }

    void EndStream(ExStream* stream, const std::shared_ptr<Open>& reader) {
        stream->ended = true;
        const int stopped = fx_.StopPreview(stream->handle, kStopDeadlineMs);
        {
            std::lock_guard<std::mutex> ending(endGuard_);
            std::lock_guard<std::mutex> hold(guard_);
            streams_.remove(stream);
            if (stopped == LSX_ERR_TIMEOUT || stopped == LSX_ERR_REENTRANT) {
                // The host's callback is still inside (or this is it); the
                // library calls it no more, but it may still be reading the
                // stream.
                abandoned_.push_back(stream);
                stream = nullptr;
            }
        }
        delete stream;
        Release(reader);
    }

    static void LSX_API OnWatch(void* context, int event, const LSX_ReaderInfo* info) {
        if (info != nullptr) static_cast<ExCapturePort*>(context)->Watched(event, FromEx(*info));
    }

    void Watched(int event, const ReaderInfo& reader) {
        EventCallback events;
        std::vector<ExStream*> ended;
        {
            std::lock_guard<std::mutex> hold(guard_);
            if (event == LSX_EVENT_ARRIVED) {
                Present(reader);
                notReady_.erase(reader.id);
            } else {
                present_.erase(reader.id);
                order_.remove(reader.id);
                notReady_.erase(reader.id);
                auto found = open_.find(reader.id);
                if (found != open_.end()) found->second->removed = true;
                for (ExStream* stream : streams_)
                    if (stream->reader == reader.id && !stream->ended.exchange(true)) ended.push_back(stream);
                wake_.notify_all();
            }
            events = events_;
        }
        NoticeEnds(ended, "the reader was unplugged");
        if (events) {
            ReaderEvent notice;
            notice.kind = event == LSX_EVENT_ARRIVED ? ReaderEvent::Arrived : ReaderEvent::Removed;
            notice.reader = reader;
            events(notice);
        }
    }

    // Closes readers nobody has used for a while (and removed ones once
    // their users are done), and ends streams that have stopped sending.
    void Housekeeping() {
        std::unique_lock<std::mutex> hold(guard_);
        while (!stopping_) {
            wake_.wait_for(hold, std::chrono::milliseconds(std::min(500, times_.idleCloseMs / 2 + 1)));
            if (stopping_) break;
            std::vector<LSX_Reader> close;
            const auto now = Clock::now();
            for (auto it = open_.begin(); it != open_.end();) {
                Open& reader = *it->second;
                if (reader.users == 0 &&
                    (reader.removed || now - reader.lastUse > std::chrono::milliseconds(times_.idleCloseMs))) {
                    close.push_back(reader.handle);
                    it = open_.erase(it);
                } else {
                    ++it;
                }
            }
            for (auto it = stale_.begin(); it != stale_.end();) {
                if ((*it)->users == 0) {
                    close.push_back((*it)->handle);
                    it = stale_.erase(it);
                } else {
                    ++it;
                }
            }
            std::vector<ExStream*> stalled;
            const long long nowMs = NowMs();
            for (ExStream* stream : streams_)
                if (!stream->ended && nowMs - stream->lastFrameMs > stream->stallMs && !stream->ended.exchange(true))
                    stalled.push_back(stream);
            hold.unlock();
            for (LSX_Reader handle : close) fx_.CloseReader(handle);
            NoticeEnds(stalled, "");
            hold.lock();
        }
    }

    const ExFunctions fx_;
    const ExPortTimes times_;
    std::mutex guard_;
    std::mutex openGuard_;
    std::mutex endGuard_;  // before guard_: held while the service hears of a stream's end
    std::condition_variable wake_;
    std::map<std::string, ReaderInfo> present_;
    std::list<std::string> order_;  // in the order they arrived
    std::map<std::string, std::string> notReady_;
    std::map<std::string, std::shared_ptr<Open>> open_;
    std::list<std::shared_ptr<Open>> stale_;  // removed readers replaced by a newer handle
    std::list<ExStream*> streams_;
    std::list<ExStream*> abandoned_;
    EventCallback events_;
    LSX_Watch watch_ = nullptr;
    std::thread housekeeper_;
    bool stopping_ = false;
};

}  // namespace

std::string ResolveExFunctions(ExFunctions& functions, void* (*find)(void* library, const char* name), void* library) {
    std::string missing;
#define LIVESCAN_RESOLVE(member, name)                                                     \
    functions.member = reinterpret_cast<decltype(functions.member)>(find(library, #name)); \
    if (functions.member == nullptr) missing += std::string(missing.empty() ? "" : ", ") + #name;
    LIVESCAN_RESOLVE(GetVersion, LSX_GetVersion)
    LIVESCAN_RESOLVE(ResultText, LSX_ResultText)
    LIVESCAN_RESOLVE(ListReaders, LSX_ListReaders)
    LIVESCAN_RESOLVE(OpenReader, LSX_OpenReader)
    LIVESCAN_RESOLVE(CloseReader, LSX_CloseReader)
    LIVESCAN_RESOLVE(GetReaderInfo, LSX_GetReaderInfo)
    LIVESCAN_RESOLVE(Capture, LSX_Capture)
    LIVESCAN_RESOLVE(AutoCapture, LSX_AutoCapture)
    LIVESCAN_RESOLVE(StartPreview, LSX_StartPreview)
    LIVESCAN_RESOLVE(StopPreview, LSX_StopPreview)
    LIVESCAN_RESOLVE(NewCancel, LSX_NewCancel)
    LIVESCAN_RESOLVE(RaiseCancel, LSX_RaiseCancel)
    LIVESCAN_RESOLVE(FreeCancel, LSX_FreeCancel)
    LIVESCAN_RESOLVE(WatchReaders, LSX_WatchReaders)
    LIVESCAN_RESOLVE(StopWatching, LSX_StopWatching)
#undef LIVESCAN_RESOLVE
    return missing;
}

std::unique_ptr<CapturePort> MakeExCapturePort(const ExFunctions& functions, std::string& error, ExPortTimes times) {
    if (functions.GetVersion() != LSX_VERSION) {
        error = "the library's extended interface is version " + std::to_string(functions.GetVersion()) +
                ", the service speaks version " + std::to_string(LSX_VERSION);
        return nullptr;
    }
    auto port = std::make_unique<ExCapturePort>(functions, times);
    if (!port->Start(error)) return nullptr;
    return port;
}

}  // namespace livescan::service
