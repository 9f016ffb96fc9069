// The session's link guard: shared by the calls that use a link, exclusive
// for opening, identification and release (capture_context.h has the
// rules). A reader-writer lock of its own, on a mutex and a condition
// variable: the system's reader-writer lock that std::shared_timed_mutex
// wraps keeps two handles of every lock ever made on MinGW-w64's threads,
// and the extended interface makes a session, and so a guard, for every
// reader it opens. As the system's lock on Linux does, readers come in
// whenever no writer holds it.
#pragma once

#include <condition_variable>
#include <mutex>

namespace livescan {

class LinkGuard {
public:
    LinkGuard() = default;
    LinkGuard(const LinkGuard&) = delete;
    LinkGuard& operator=(const LinkGuard&) = delete;

    void lock() {
        std::unique_lock<std::mutex> hold(mutex_);
        changed_.wait(hold, [this] { return !writer_ && readers_ == 0; });
        writer_ = true;
    }
    bool try_lock() {
        std::lock_guard<std::mutex> hold(mutex_);
        if (writer_ || readers_ != 0) return false;
        writer_ = true;
        return true;
    }
    void unlock() {
        {
            std::lock_guard<std::mutex> hold(mutex_);
            writer_ = false;
        }
        changed_.notify_all();
    }

    void lock_shared() {
        std::unique_lock<std::mutex> hold(mutex_);
        changed_.wait(hold, [this] { return !writer_; });
        ++readers_;
    }
    bool try_lock_shared() {
        std::lock_guard<std::mutex> hold(mutex_);
        if (writer_) return false;
        ++readers_;
        return true;
    }
    void unlock_shared() {
        bool last;
        {
            std::lock_guard<std::mutex> hold(mutex_);
            last = --readers_ == 0;
        }
        if (last) changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool writer_ = false;
    int readers_ = 0;
};

}  // namespace livescan
