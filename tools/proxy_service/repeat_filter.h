// Keeps the service's log readable under a flood: a refusal line that
// repeats is written a few times and then counted, and the count is written
// when its window ends. Every refusal is accounted for exactly once, either
// as a line of its own or in a count.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace livescan::proxy_service {

// Writes one line to the log.
using LogSink = std::function<void(const std::string&)>;

class RepeatFilter {
public:
    struct Settings {
        std::uint32_t windowMs = 10000;  // how long repeats of one line are gathered
        int written = 3;                 // lines of one text written in full per window
        std::size_t texts = 64;          // different texts followed at once; the rest are counted together
    };

    explicit RepeatFilter(LogSink sink) : RepeatFilter(std::move(sink), Settings{}) {}
    RepeatFilter(LogSink sink, Settings settings) : sink_(std::move(sink)), settings_(settings) {}

    // One refusal at time `now` (milliseconds of a monotonic clock). Safe
    // from any thread.
    void Refusal(const std::string& line, std::uint64_t now);
    // Writes the counts of the windows that have ended by `now`.
    void Flush(std::uint64_t now);
    // Writes every count held, whatever its window.
    void FlushAll();

private:
    struct Window {
        std::uint64_t since = 0;
        int seen = 0;
        std::uint64_t counted = 0;
    };
    void Write(const std::string& line);
    void Close(const std::string& text, const Window& window);

    LogSink sink_;
    Settings settings_;
    std::mutex guard_;
    std::map<std::string, Window> windows_;
    Window others_;  // lines of texts beyond `texts`, all counted
};

}  // namespace livescan::proxy_service
