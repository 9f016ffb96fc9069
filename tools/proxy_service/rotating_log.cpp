#include "rotating_log.h"

#include <cstdio>

#ifdef _WIN32
#include "platform/win32/win32_api.h"
#endif

namespace livescan::proxy_service {

namespace {

// Puts `from` in the place of `to`, replacing it. On Windows in one step:
// a file deleted just before may linger until its last handle is gone, and
// a rename onto it would be refused.
bool Replace(const std::string& from, const std::string& to) {
#ifdef _WIN32
    return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
#else
    return std::rename(from.c_str(), to.c_str()) == 0;
#endif
}

}  // namespace

RotatingLog::RotatingLog(std::string path, std::uint64_t mostBytes) : path_(std::move(path)), mostBytes_(mostBytes) {
    if (mostBytes_ < kLeastLogBytes) mostBytes_ = kLeastLogBytes;
}

RotatingLog::~RotatingLog() {
    if (file_ != nullptr && file_ != stdout) std::fclose(file_);
}

bool RotatingLog::Open() {
    std::lock_guard<std::mutex> hold(guard_);
    if (path_ == "-") {
        file_ = stdout;
        return true;
    }
    return Reopen();
}

bool RotatingLog::Reopen() {
    file_ = std::fopen(path_.c_str(), "ab");
    size_ = 0;
    if (file_ == nullptr) return false;
    std::fseek(file_, 0, SEEK_END);
    const long at = std::ftell(file_);
    size_ = at > 0 ? static_cast<std::uint64_t>(at) : 0;
    return true;
}

void RotatingLog::Write(const std::string& line) {
    std::lock_guard<std::mutex> hold(guard_);
    if (path_.empty()) return;
    const std::uint64_t bytes = line.size() + 1;
    if (file_ != stdout && file_ != nullptr && size_ != 0 && size_ + bytes > mostBytes_) {
        std::fclose(file_);
        file_ = nullptr;
        // When the file cannot be moved aside it goes on growing rather
        // than losing what it holds.
        Replace(path_, path_ + ".1");
    }
    // A file that could not be opened again is tried again at each line.
    if (file_ == nullptr && !Reopen()) return;
    std::fwrite(line.data(), 1, line.size(), file_);
    std::fputc('\n', file_);
    std::fflush(file_);
    size_ += bytes;
}

}  // namespace livescan::proxy_service
