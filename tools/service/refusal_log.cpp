#include "refusal_log.h"

#include <chrono>

#include "utc_time.h"

namespace livescan::service {

namespace {

std::uint64_t NowMs() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

std::string Stamp() {
    return IsoText(NowUtc());
}

}  // namespace

RefusalLog::RefusalLog(Sink sink)
    : sink_(std::move(sink)),
      filter_([this](const std::string& line) { Write("refused: " + line); },
              proxy_service::RepeatFilter::Settings{60000, 1, 64}) {
}

RefusalLog::~RefusalLog() {
    filter_.FlushAll();
    if (file_ != nullptr) std::fclose(file_);
}

bool RefusalLog::OpenFile(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "a");
    if (file == nullptr) return false;
    std::lock_guard<std::mutex> hold(guard_);
    if (file_ != nullptr) std::fclose(file_);
    file_ = file;
    return true;
}

void RefusalLog::Write(const std::string& line) {
    if (sink_) {
        sink_(line);
        return;
    }
    const std::string stamped = Stamp() + " " + line + "\n";
    std::lock_guard<std::mutex> hold(guard_);
    std::fputs(stamped.c_str(), stderr);
    if (file_ != nullptr) {
        std::fputs(stamped.c_str(), file_);
        std::fflush(file_);
    }
}

void RefusalLog::Line(const std::string& line) {
    Write(line);
}

void RefusalLog::Refusal(const std::string& line) {
    ++refusals_;
    filter_.Refusal(line, NowMs());
}

void RefusalLog::Flush() {
    filter_.Flush(NowMs());
}

}  // namespace livescan::service
