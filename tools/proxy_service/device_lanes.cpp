#include "device_lanes.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace livescan::proxy_service {

namespace {

struct Lane {
    std::deque<std::function<void()>> jobs;
    bool running = false;  // a job of it is running now
};

}  // namespace

struct DeviceLanes::State {
    Settings settings;
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::map<std::string, Lane> lanes;  // every lane with a thread
    bool stopped = false;
    int threads = 0;
    int running = 0;

    // The thread of the lane `key`: runs its jobs in turn, and ends once the
    // lane has been idle for idleMs, or when the lanes stop.
    static void Serve(std::shared_ptr<State> state, std::string key) {
        std::unique_lock<std::mutex> hold(state->mutex);
        for (;;) {
            auto lane = state->lanes.find(key);
            const bool ready = state->changed.wait_for(hold, std::chrono::milliseconds(state->settings.idleMs), [&] {
                lane = state->lanes.find(key);
                return state->stopped || (lane != state->lanes.end() && !lane->second.jobs.empty());
            });
            if (state->stopped || !ready || lane == state->lanes.end()) break;
            std::function<void()> job = std::move(lane->second.jobs.front());
            lane->second.jobs.pop_front();
            lane->second.running = true;
            ++state->running;
            hold.unlock();
            try {
                job();
            } catch (...) {
                // A job reports its own failures; nothing it throws may end the lane.
            }
            job = nullptr;
            hold.lock();
            lane = state->lanes.find(key);
            if (lane != state->lanes.end()) lane->second.running = false;
            --state->running;
            state->changed.notify_all();
        }
        state->lanes.erase(key);
        --state->threads;
        state->changed.notify_all();
    }
};

DeviceLanes::DeviceLanes(Settings settings) : state_(std::make_shared<State>()) {
    state_->settings = settings;
    if (state_->settings.most == 0) state_->settings.most = 1;
}

DeviceLanes::~DeviceLanes() {
    Stop(0);
}

bool DeviceLanes::Run(const std::string& key, std::function<void()> job) {
    std::unique_lock<std::mutex> hold(state_->mutex);
    if (state_->stopped) return false;
    auto lane = state_->lanes.find(key);
    if (lane == state_->lanes.end() && state_->lanes.size() >= state_->settings.most) {
        // No lane to spare: the shared one takes it, behind whatever waits
        // there already.
        lane = state_->lanes.find(std::string());
        if (lane == state_->lanes.end()) {
            // Every lane belongs to a device: the one of them with the
            // fewest jobs waiting takes it.
            for (auto it = state_->lanes.begin(); it != state_->lanes.end(); ++it) {
                if (lane == state_->lanes.end() || it->second.jobs.size() < lane->second.jobs.size()) lane = it;
            }
        }
    }
    if (lane == state_->lanes.end()) {
        lane = state_->lanes.emplace(key, Lane{}).first;
        try {
            std::thread(State::Serve, state_, key).detach();
        } catch (...) {
            state_->lanes.erase(lane);
            return false;
        }
        ++state_->threads;
    }
    lane->second.jobs.push_back(std::move(job));
    hold.unlock();
    state_->changed.notify_all();
    return true;
}

int DeviceLanes::Stop(std::uint32_t graceMs) {
    std::unique_lock<std::mutex> hold(state_->mutex);
    state_->stopped = true;
    for (auto& [key, lane] : state_->lanes) lane.jobs.clear();
    state_->changed.notify_all();
    state_->changed.wait_for(hold, std::chrono::milliseconds(graceMs), [&] { return state_->running == 0; });
    // Idle threads end at once; those still at work finish on their own.
    state_->changed.wait_for(hold, std::chrono::milliseconds(graceMs + 1000),
                             [&] { return state_->threads == state_->running; });
    return state_->running;
}

std::size_t DeviceLanes::Lanes() const {
    std::lock_guard<std::mutex> hold(state_->mutex);
    return state_->lanes.size();
}

}  // namespace livescan::proxy_service
