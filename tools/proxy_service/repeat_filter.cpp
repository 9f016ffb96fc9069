#include "repeat_filter.h"

#include <vector>

namespace livescan::proxy_service {

void RepeatFilter::Write(const std::string& line) {
    if (sink_) sink_(line);
}

void RepeatFilter::Close(const std::string& text, const Window& window) {
    if (window.counted == 0) return;
    const std::string seconds = std::to_string((settings_.windowMs + 999) / 1000) + " s";
    if (text.empty()) {
        Write(std::to_string(window.counted) + " other refusals within " + seconds + " were only counted");
    } else {
        Write(text + " (and " + std::to_string(window.counted) + " more like it within " + seconds + ")");
    }
}

void RepeatFilter::Refusal(const std::string& line, std::uint64_t now) {
    std::lock_guard<std::mutex> hold(guard_);
    auto found = windows_.find(line);
    if (found != windows_.end() && now - found->second.since >= settings_.windowMs) {
        Close(found->first, found->second);
        windows_.erase(found);
        found = windows_.end();
    }
    if (found == windows_.end()) {
        if (windows_.size() >= settings_.texts) {
            if (others_.counted == 0) others_.since = now;
            ++others_.counted;
            return;
        }
        found = windows_.emplace(line, Window{now, 0, 0}).first;
    }
    Window& window = found->second;
    if (window.seen < settings_.written) {
        ++window.seen;
        Write(line);
    } else {
        ++window.counted;
    }
}

void RepeatFilter::Flush(std::uint64_t now) {
    std::lock_guard<std::mutex> hold(guard_);
    for (auto it = windows_.begin(); it != windows_.end();) {
        if (now - it->second.since >= settings_.windowMs) {
            Close(it->first, it->second);
            it = windows_.erase(it);
        } else {
            ++it;
        }
    }
    if (others_.counted != 0 && now - others_.since >= settings_.windowMs) {
        Close({}, others_);
        others_ = Window{};
    }
}

void RepeatFilter::FlushAll() {
    std::lock_guard<std::mutex> hold(guard_);
    for (const auto& [text, window] : windows_) Close(text, window);
    windows_.clear();
    Close({}, others_);
    others_ = Window{};
}

}  // namespace livescan::proxy_service
