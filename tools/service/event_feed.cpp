#include "event_feed.h"

#include <chrono>

namespace livescan::service {

struct EventFeed::Queue {
    std::mutex guard;
    std::condition_variable ready;
    std::deque<std::string> events;
    bool lost = false;
    bool ended = false;
};

EventFeed::~EventFeed() {
    Close();
}

std::string EventFeed::Format(const std::string& event, const std::string& data, std::uint64_t id) {
    // One data line: the JSON handed in has no line breaks.
    std::string line;
    for (char c : data) line += (c == '\n' || c == '\r') ? ' ' : c;
    return "id: " + std::to_string(id) + "\nevent: " + event + "\ndata: " + line + "\n\n";
}

std::unique_ptr<EventFeed::Subscription> EventFeed::Subscribe(const std::string& firstEvent,
                                                              const std::string& firstData) {
    auto queue = std::make_shared<Queue>();
    std::lock_guard<std::mutex> hold(guard_);
    queue->events.push_back(Format(firstEvent, firstData, nextId_++));
    queue->ended = closed_;
    queues_.push_back(queue);
    return std::unique_ptr<Subscription>(new Subscription(*this, queue));
}

void EventFeed::Publish(const std::string& event, const std::string& data) {
    std::lock_guard<std::mutex> hold(guard_);
    const std::string text = Format(event, data, nextId_++);
    for (const auto& queue : queues_) {
        std::lock_guard<std::mutex> queueHold(queue->guard);
        if (queue->events.size() >= limit_) {
            queue->events.pop_front();
            queue->lost = true;
        }
        queue->events.push_back(text);
        queue->ready.notify_all();
    }
}

void EventFeed::Close() {
    std::lock_guard<std::mutex> hold(guard_);
    closed_ = true;
    for (const auto& queue : queues_) {
        std::lock_guard<std::mutex> queueHold(queue->guard);
        queue->ended = true;
        queue->ready.notify_all();
    }
}

int EventFeed::Subscribers() const {
    std::lock_guard<std::mutex> hold(guard_);
    return static_cast<int>(queues_.size());
}

void EventFeed::Drop(const std::shared_ptr<Queue>& queue) {
    std::lock_guard<std::mutex> hold(guard_);
    queues_.remove(queue);
}

EventFeed::Subscription::~Subscription() {
    feed_.Drop(queue_);
}

std::string EventFeed::Subscription::Next(int waitMs, bool& ended) {
    std::unique_lock<std::mutex> hold(queue_->guard);
    queue_->ready.wait_for(hold, std::chrono::milliseconds(waitMs),
                           [&] { return queue_->ended || !queue_->events.empty(); });
    ended = queue_->ended && queue_->events.empty();
    if (queue_->events.empty()) return {};
    if (queue_->lost) {
        // The subscriber fell behind: it should list the readers anew.
        queue_->lost = false;
        return "event: resync\ndata: {}\n\n";
    }
    std::string text = std::move(queue_->events.front());
    queue_->events.pop_front();
    return text;
}

}  // namespace livescan::service
