// The service's log file, bounded in size: once a line would take it past
// its size, the file is renamed with ".1" after its name (replacing the one
// kept before) and begun anew, so that the log never takes more than twice
// its size on disk. "-" writes to the standard output, unbounded.
#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

namespace livescan::proxy_service {

// The size a log grows to before it is begun anew, unless configured.
constexpr std::uint64_t kDefaultLogBytes = 10u * 1024u * 1024u;
// The least size that may be configured: a few hundred lines.
constexpr std::uint64_t kLeastLogBytes = 16u * 1024u;

class RotatingLog {
public:
    RotatingLog(std::string path, std::uint64_t mostBytes);
    ~RotatingLog();
    RotatingLog(const RotatingLog&) = delete;
    RotatingLog& operator=(const RotatingLog&) = delete;

    // Opens the file for appending; false when it cannot be opened.
    bool Open();
    // Writes `line` and a line end, at once (the file is flushed). Safe
    // from any thread.
    void Write(const std::string& line);

private:
    // Under guard_: opens the file for appending; false when it cannot.
    bool Reopen();

    std::string path_;
    std::uint64_t mostBytes_;
    std::mutex guard_;
    std::FILE* file_ = nullptr;
    std::uint64_t size_ = 0;
};

}  // namespace livescan::proxy_service
