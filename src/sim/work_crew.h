// A few threads that share the making of a finger: each piece of work is a
// loop over independent items (rows of a grid, kernels of a bank), and the
// crew runs the items on its threads and the caller's, returning when every
// item is done. Items write only what is theirs, so the result is the same
// whatever thread runs which item, and with any number of threads.
//
// A finger's making asks for some forty such loops a few milliseconds
// apart, and waking a sleeping thread costs tens of microseconds natively
// and far more under Wine: between loops the threads spin for a while
// before they sleep, and the caller waits only for the items, not for every
// thread to have woken.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace livescan::sim {

class WorkCrew {
public:
    // `threads` counts the caller; 1 runs everything on the caller. Threads
    // the system will not start leave a smaller crew.
    explicit WorkCrew(int threads);
    ~WorkCrew();
    WorkCrew(const WorkCrew&) = delete;
    WorkCrew& operator=(const WorkCrew&) = delete;

    int Size() const { return static_cast<int>(threads_.size()) + 1; }

    // Calls `item(i)` once for each i in 0 .. count - 1 and returns when all
    // have returned. `item` must not throw. One caller at a time.
    void ForEach(int count, const std::function<void(int)>& item);

    // The crew a finger is made with: one thread per processor, at most 8.
    static int DefaultSize();

private:
    void Work();
    // Runs items of the loop `job` names until none is left to take.
    void RunItems(std::uint64_t job);

    std::vector<std::thread> threads_;
    // The loop under way: its number (high half) and its count of items.
    std::atomic<std::uint64_t> job_{0};
    // The next item to take: the loop's number (high half) and the index.
    std::atomic<std::uint64_t> ticket_{0};
    std::atomic<int> unfinished_{0};
    const std::function<void(int)>* item_ = nullptr;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::atomic<int> sleepers_{0};
    std::atomic<bool> stop_{false};
};

}  // namespace livescan::sim
