// The service's log: lines with their time, to the standard error stream
// and, when one is configured, a file. Refusals go through the proxy
// service's repeat filter: a refusal is written once, and its repeats within
// a minute are counted and written as one line when the minute ends.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "repeat_filter.h"

namespace livescan::service {

class RefusalLog {
public:
    using Sink = std::function<void(const std::string&)>;

    // Lines go to `sink` as they are (the tests); without one, to the
    // standard error stream and the file opened with OpenFile().
    explicit RefusalLog(Sink sink = {});
    ~RefusalLog();

    // Appends to `path` from now on; false when it cannot be opened.
    bool OpenFile(const std::string& path);

    void Line(const std::string& line);
    void Refusal(const std::string& line);
    // Writes the counts of refusals whose minute has ended; called now and
    // then.
    void Flush();
    std::uint64_t Refusals() const { return refusals_; }

private:
    void Write(const std::string& line);

    Sink sink_;
    std::mutex guard_;
    std::FILE* file_ = nullptr;
    std::atomic<std::uint64_t> refusals_{0};
    proxy_service::RepeatFilter filter_;
};

}  // namespace livescan::service
