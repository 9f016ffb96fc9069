#include "preview_hub.h"

#include <chrono>

#include "feedback.h"
#include "preview_jpeg.h"

namespace livescan::service {

struct PreviewHub::Channel {
    std::string reader;
    std::mutex guard;
    std::condition_variable fresh;
    std::shared_ptr<const PreviewPicture> latest;
    bool ended = false;
    std::string reason;
    int viewers = 0;
    std::unique_ptr<PreviewStream> stream;
    std::chrono::steady_clock::time_point lastEncoded{};
};

PreviewHub::PreviewHub(CapturePort& port, RefusalLog& log, int jpegQuality, int goodQuality, int maxFps)
    : port_(port),
      log_(log),
      jpegQuality_(jpegQuality),
      goodQuality_(goodQuality),
      minIntervalMs_(maxFps > 0 ? 1000 / maxFps : 0) {
}

PreviewHub::~PreviewHub() {
    StopAll();
}

void PreviewHub::OnFrame(const std::shared_ptr<Channel>& channel, const Frame& frame) {
    // Frames beyond the rate are passed over (on the stream's own thread,
    // the only one that reads or writes lastEncoded).
    const auto now = std::chrono::steady_clock::now();
    if (now - channel->lastEncoded < std::chrono::milliseconds(minIntervalMs_)) return;
    channel->lastEncoded = now;
    auto picture = std::make_shared<PreviewPicture>();
    const std::vector<Feedback> words = FeedbackFor(frame.flags, frame.quality, goodQuality_);
    std::string error;
    if (!PreviewJpeg(frame, words.front().shout, jpegQuality_, picture->jpeg, error)) {
        log_.Line("preview of " + channel->reader + ": " + error);
        return;
    }
    picture->quality = frame.quality;
    picture->flags = frame.flags;
    picture->number = frame.number;
    picture->timeMs = frame.timeMs;
    for (const Feedback& word : words) picture->feedback += (picture->feedback.empty() ? "" : ",") + word.code;
    {
        std::lock_guard<std::mutex> hold(guard_);
        ++encoded_;
    }
    std::lock_guard<std::mutex> hold(channel->guard);
    // Numbers must grow for the viewers' "after"; a port that starts a
    // stream anew at 0 is numbered on from the last picture.
    if (channel->latest && picture->number <= channel->latest->number) picture->number = channel->latest->number + 1;
    channel->latest = std::move(picture);
    channel->fresh.notify_all();
}

std::unique_ptr<PreviewHub::Viewer> PreviewHub::Watch(const std::string& reader, std::string& error) {
    std::unique_lock<std::mutex> hold(guard_);
    closed_.wait(hold, [&] { return stopped_ || closing_.count(reader) == 0; });
    if (stopped_) {
        error = "the service is stopping";
        return nullptr;
    }
    auto found = channels_.find(reader);
    if (found != channels_.end()) {
        std::lock_guard<std::mutex> channelHold(found->second->guard);
        if (!found->second->ended) {
            ++found->second->viewers;
            return std::unique_ptr<Viewer>(new Viewer(*this, found->second));
        }
    }
    auto channel = std::make_shared<Channel>();
    channel->reader = reader;
    channel->viewers = 1;
    std::weak_ptr<Channel> weak = channel;
    auto stream = port_.StartPreview(
        reader,
        [this, weak](const Frame& frame) {
            auto strong = weak.lock();
            if (!strong) return false;
            OnFrame(strong, frame);
            return true;
        },
        [weak](const std::string& reason) {
            if (auto strong = weak.lock()) {
                std::lock_guard<std::mutex> channelHold(strong->guard);
                strong->ended = true;
                strong->reason = reason;
                strong->fresh.notify_all();
            }
        },
        error);
    if (!stream) return nullptr;
    channel->stream = std::move(stream);
    channels_[reader] = channel;
    return std::unique_ptr<Viewer>(new Viewer(*this, channel));
}

void PreviewHub::Leave(const std::shared_ptr<Channel>& channel) {
    std::unique_ptr<PreviewStream> stream;
    {
        std::lock_guard<std::mutex> hold(guard_);
        {
            std::lock_guard<std::mutex> channelHold(channel->guard);
            if (--channel->viewers > 0) return;
            stream = std::move(channel->stream);
        }
        auto found = channels_.find(channel->reader);
        if (found != channels_.end() && found->second == channel) channels_.erase(found);
        if (stream) ++closing_[channel->reader];
    }
    if (!stream) return;
    // Stopping waits for the port's frame callback: never under a lock
    // that callback takes.
    stream.reset();
    std::lock_guard<std::mutex> hold(guard_);
    if (--closing_[channel->reader] == 0) closing_.erase(channel->reader);
    closed_.notify_all();
}

void PreviewHub::StopAll() {
    std::vector<std::unique_ptr<PreviewStream>> streams;
    {
        std::lock_guard<std::mutex> hold(guard_);
        stopped_ = true;
        for (auto& [reader, channel] : channels_) {
            std::lock_guard<std::mutex> channelHold(channel->guard);
            channel->ended = true;
            channel->reason = "the service is stopping";
            if (channel->stream) streams.push_back(std::move(channel->stream));
            channel->fresh.notify_all();
        }
        closed_.notify_all();
    }
    streams.clear();
}

int PreviewHub::Streams() const {
    std::lock_guard<std::mutex> hold(guard_);
    return static_cast<int>(channels_.size());
}

std::uint64_t PreviewHub::Encoded() const {
    std::lock_guard<std::mutex> hold(guard_);
    return encoded_;
}

PreviewHub::Viewer::~Viewer() {
    hub_.Leave(channel_);
}

std::shared_ptr<const PreviewPicture> PreviewHub::Viewer::Next(std::uint64_t after, int waitMs, bool& ended,
                                                               std::string& reason) {
    std::unique_lock<std::mutex> hold(channel_->guard);
    channel_->fresh.wait_for(hold, std::chrono::milliseconds(waitMs),
                             [&] { return channel_->ended || (channel_->latest && channel_->latest->number > after); });
    ended = channel_->ended;
    reason = channel_->reason;
    if (channel_->latest && channel_->latest->number > after) return channel_->latest;
    return nullptr;
}

}  // namespace livescan::service
