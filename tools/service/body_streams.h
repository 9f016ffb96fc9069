// The streamed bodies: a reader's preview as multipart/x-mixed-replace JPEG
// parts (each with its Content-Length and the frame's quality and feedback
// in headers of its own), and the event feed as text/event-stream.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "event_feed.h"
#include "http_server.h"
#include "preview_hub.h"

namespace livescan::service {

extern const char kPreviewBoundary[];

class MultipartPreview : public BodySource {
public:
    // Ends at `limitMs` after its start, when the stream ends or when
    // `stopping` says so.
    MultipartPreview(std::unique_ptr<PreviewHub::Viewer> viewer, std::uint32_t limitMs, std::function<bool()> stopping);
    long Read(char* out, std::size_t max) override;

private:
    std::unique_ptr<PreviewHub::Viewer> viewer_;
    std::chrono::steady_clock::time_point end_;
    std::function<bool()> stopping_;
    std::shared_ptr<const PreviewPicture> picture_;  // held while its bytes go out
    std::string head_;
    std::size_t offset_ = 0;  // into head_, then the picture, then "\r\n"
    std::uint64_t last_ = 0;
    bool finished_ = false;
};

class EventStream : public BodySource {
public:
    EventStream(std::unique_ptr<EventFeed::Subscription> subscription, std::function<bool()> stopping);
    long Read(char* out, std::size_t max) override;

private:
    std::unique_ptr<EventFeed::Subscription> subscription_;
    std::function<bool()> stopping_;
    std::string pending_;
    std::size_t offset_ = 0;
    std::chrono::steady_clock::time_point lastSent_;
    bool finished_ = false;
};

// The headers of every streamed biometric answer.
HttpResponse PreviewResponse(std::unique_ptr<BodySource> body);
HttpResponse EventResponse(std::unique_ptr<BodySource> body);

}  // namespace livescan::service
