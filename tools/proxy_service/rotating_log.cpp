#include "rotating_log.h"

#include <cstdio>

namespace livescan::proxy_service {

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
    file_ = std::fopen(path_.c_str(), "ab");
    if (file_ == nullptr) return false;
    std::fseek(file_, 0, SEEK_END);
    const long at = std::ftell(file_);
    size_ = at > 0 ? static_cast<std::uint64_t>(at) : 0;
    return true;
}

void RotatingLog::Rotate() {
    std::fclose(file_);
    const std::string kept = path_ + ".1";
    // Renaming onto an existing file fails on Windows: the old one goes first.
    std::remove(kept.c_str());
    std::rename(path_.c_str(), kept.c_str());
    // Appending: if the rename failed, the file goes on growing rather than
    // losing what it holds.
    file_ = std::fopen(path_.c_str(), "ab");
    size_ = 0;
    if (file_ == nullptr) return;
    std::fseek(file_, 0, SEEK_END);
    const long at = std::ftell(file_);
    size_ = at > 0 ? static_cast<std::uint64_t>(at) : 0;
}

void RotatingLog::Write(const std::string& line) {
    std::lock_guard<std::mutex> hold(guard_);
    if (file_ == nullptr) return;
    const std::uint64_t bytes = line.size() + 1;
    if (file_ != stdout && size_ != 0 && size_ + bytes > mostBytes_) {
        Rotate();
        if (file_ == nullptr) return;
    }
    std::fwrite(line.data(), 1, line.size(), file_);
    std::fputc('\n', file_);
    std::fflush(file_);
    size_ += bytes;
}

}  // namespace livescan::proxy_service
