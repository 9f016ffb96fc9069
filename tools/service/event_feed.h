// Server-Sent Events of readers arriving and leaving and changing state.
// Each subscriber has a queue of its own, bounded: one that does not read
// loses its oldest events and is told so ("resync"), and never makes the
// service hold more.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <string>

namespace livescan::service {

class EventFeed {
public:
    struct Queue;

    class Subscription {
    public:
        ~Subscription();
        Subscription(const Subscription&) = delete;
        Subscription& operator=(const Subscription&) = delete;
        // The next event as SSE text ("event: ...\ndata: ...\n\n"), waiting
        // up to `waitMs`; empty when none came. `ended` once the feed closed.
        std::string Next(int waitMs, bool& ended);

    private:
        friend class EventFeed;
        Subscription(EventFeed& feed, std::shared_ptr<Queue> queue) : feed_(feed), queue_(std::move(queue)) {}
        EventFeed& feed_;
        std::shared_ptr<Queue> queue_;
    };

    explicit EventFeed(std::size_t queueLimit = 64) : limit_(queueLimit) {}
    ~EventFeed();

    // `first`: an event only the new subscriber gets (the list as it is).
    std::unique_ptr<Subscription> Subscribe(const std::string& firstEvent, const std::string& firstData);
    void Publish(const std::string& event, const std::string& data);
    void Close();
    int Subscribers() const;

    static std::string Format(const std::string& event, const std::string& data, std::uint64_t id);

private:
    void Drop(const std::shared_ptr<Queue>& queue);

    const std::size_t limit_;
    mutable std::mutex guard_;
    std::list<std::shared_ptr<Queue>> queues_;
    std::uint64_t nextId_ = 1;
    bool closed_ = false;
};

}  // namespace livescan::service
