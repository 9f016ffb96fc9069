#include "body_streams.h"

#include <cstring>

namespace livescan::service {

const char kPreviewBoundary[] = "livescanframe";

namespace {

long Copy(const std::string& from, std::size_t& offset, char* out, std::size_t max) {
    const std::size_t n = std::min(max, from.size() - offset);
    std::memcpy(out, from.data() + offset, n);
    offset += n;
    return static_cast<long>(n);
}

}  // namespace

MultipartPreview::MultipartPreview(std::unique_ptr<PreviewHub::Viewer> viewer, std::uint32_t limitMs,
                                   std::function<bool()> stopping)
    : viewer_(std::move(viewer)),
      end_(std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs)),
      stopping_(std::move(stopping)) {
}

long MultipartPreview::Read(char* out, std::size_t max) {
    if (picture_) {
        // The part's head, its JPEG, then the line break before the next boundary.
        const std::size_t headSize = head_.size();
        const std::size_t jpegSize = picture_->jpeg.size();
        if (offset_ < headSize) return Copy(head_, offset_, out, max);
        if (offset_ < headSize + jpegSize) {
            const std::size_t n = std::min(max, headSize + jpegSize - offset_);
            std::memcpy(out, picture_->jpeg.data() + (offset_ - headSize), n);
            offset_ += n;
            return static_cast<long>(n);
        }
        picture_.reset();
        head_ = "\r\n";
        offset_ = 0;
    }
    if (offset_ < head_.size()) return Copy(head_, offset_, out, max);
    if (finished_) return -1;
    bool ended = false;
    std::string reason;
    if (!stopping_() && std::chrono::steady_clock::now() < end_) {
        auto picture = viewer_->Next(last_, 500, ended, reason);
        if (picture) {
            last_ = picture->number;
            picture_ = std::move(picture);
            head_ = std::string("--") + kPreviewBoundary +
                    "\r\nContent-Type: image/jpeg\r\nContent-Length: " + std::to_string(picture_->jpeg.size()) +
                    "\r\nX-Frame: " + std::to_string(picture_->number) +
                    "\r\nX-Quality: " + std::to_string(picture_->quality) + "\r\nX-Feedback: " + picture_->feedback +
                    "\r\n\r\n";
            offset_ = 0;
            return Read(out, max);
        }
        if (!ended) return 0;
    }
    finished_ = true;
    head_ = std::string("--") + kPreviewBoundary + "--\r\n";
    offset_ = 0;
    return Copy(head_, offset_, out, max);
}

EventStream::EventStream(std::unique_ptr<EventFeed::Subscription> subscription, std::function<bool()> stopping)
    : subscription_(std::move(subscription)),
      stopping_(std::move(stopping)),
      pending_("retry: 2000\n\n"),
      lastSent_(std::chrono::steady_clock::now()) {
}

long EventStream::Read(char* out, std::size_t max) {
    if (offset_ < pending_.size()) return Copy(pending_, offset_, out, max);
    if (finished_ || stopping_()) return -1;
    bool ended = false;
    std::string event = subscription_->Next(500, ended);
    const auto now = std::chrono::steady_clock::now();
    if (event.empty()) {
        if (ended) {
            finished_ = true;
            return -1;
        }
        // A comment now and then: a client that has gone is noticed at
        // the write, and proxies keep the line open.
        if (now - lastSent_ < std::chrono::seconds(5)) return 0;
        event = ": keep-alive\n\n";
    }
    lastSent_ = now;
    pending_ = std::move(event);
    offset_ = 0;
    return Copy(pending_, offset_, out, max);
}

HttpResponse PreviewResponse(std::unique_ptr<BodySource> body) {
    HttpResponse response;
    response.contentType = std::string("multipart/x-mixed-replace; boundary=") + kPreviewBoundary;
    response.headers.emplace_back("Cache-Control", "no-store");
    response.stream = std::move(body);
    return response;
}

HttpResponse EventResponse(std::unique_ptr<BodySource> body) {
    HttpResponse response;
    response.contentType = "text/event-stream";
    response.headers.emplace_back("Cache-Control", "no-store");
    response.stream = std::move(body);
    return response;
}

}  // namespace livescan::service
