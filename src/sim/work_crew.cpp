#include "sim/work_crew.h"

#include "platform/thread_cancel.h"

#include <algorithm>
#include <chrono>
#include <system_error>

namespace livescan::sim {

namespace {

void Pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// How long a thread spins for the next loop before it sleeps: longer than
// the gaps between a finger's loops, short beside the finger itself.
constexpr auto kSpin = std::chrono::milliseconds(2);

constexpr std::uint64_t Number(std::uint64_t word) {
    return word >> 32;
}
constexpr std::uint32_t Low(std::uint64_t word) {
    return static_cast<std::uint32_t>(word);
}

}  // namespace

WorkCrew::WorkCrew(int threads) {
    for (int i = 1; i < threads; ++i) {
        try {
            threads_.emplace_back([this] { Work(); });
        } catch (const std::system_error&) {
            break;  // a smaller crew does the same work
        }
    }
}

WorkCrew::~WorkCrew() {
    // Joining is a cancellation point, and a host may cancel the thread
    // that made a finger while its crew is still being joined.
    CancellationHeldOff joining;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    for (std::thread& thread : threads_) thread.join();
}

int WorkCrew::DefaultSize() {
    const unsigned processors = std::thread::hardware_concurrency();
    return static_cast<int>(std::clamp(processors, 1u, 8u));
}

void WorkCrew::ForEach(int count, const std::function<void(int)>& item) {
    if (threads_.empty() || count <= 1) {
        for (int i = 0; i < count; ++i) item(i);
        return;
    }
    const std::uint64_t number = Number(job_.load(std::memory_order_relaxed)) + 1;
    item_ = &item;
    unfinished_.store(count, std::memory_order_relaxed);
    ticket_.store(number << 32, std::memory_order_relaxed);
    const std::uint64_t job = number << 32 | static_cast<std::uint32_t>(count);
    job_.store(job);
    if (sleepers_.load() > 0) {
        std::lock_guard<std::mutex> hold(mutex_);
        wake_.notify_all();
    }
    RunItems(job);
    while (unfinished_.load(std::memory_order_acquire) > 0) Pause();
}

void WorkCrew::RunItems(std::uint64_t job) {
    std::uint64_t ticket = ticket_.load(std::memory_order_relaxed);
    for (;;) {
        // An item is taken only while its loop is the one under way, so a
        // thread that comes late to a loop takes nothing from the next.
        if (Number(ticket) != Number(job) || Low(ticket) >= Low(job)) return;
        if (!ticket_.compare_exchange_weak(ticket, ticket + 1, std::memory_order_relaxed)) continue;
        (*item_)(static_cast<int>(Low(ticket)));
        unfinished_.fetch_sub(1, std::memory_order_acq_rel);
        ticket = ticket_.load(std::memory_order_relaxed);
    }
}

void WorkCrew::Work() {
    std::uint64_t done = 0;
    for (;;) {
        std::uint64_t job = job_.load(std::memory_order_acquire);
        const auto until = std::chrono::steady_clock::now() + kSpin;
        for (int spins = 0; Number(job) == Number(done) && !stop_.load(std::memory_order_relaxed); ++spins) {
            // On a busy machine a spinning thread yields, so that the
            // threads with items run.
            if (spins % 64 == 63) {
                std::this_thread::yield();
            } else {
                Pause();
            }
            if (spins % 256 == 255 && std::chrono::steady_clock::now() > until) {
                std::unique_lock<std::mutex> hold(mutex_);
                sleepers_.fetch_add(1);
                wake_.wait(hold, [&] { return stop_ || Number(job_.load()) != Number(done); });
                sleepers_.fetch_sub(1);
            }
            job = job_.load(std::memory_order_acquire);
        }
        if (stop_.load()) return;
        RunItems(job);
        done = job;
    }
}

}  // namespace livescan::sim
