#include "capture_service.h"

#include <nlohmann/json.hpp>

namespace livescan::service {

const char* StateName(ReaderState state) {
    switch (state) {
    case ReaderState::Ready: return "ready";
    case ReaderState::Busy: return "busy";
    case ReaderState::NotReady: return "not ready";
    }
    return "not ready";
}

std::string ReaderJson(const ReaderInfo& reader) {
    nlohmann::json json = {
        {"id", reader.id},
        {"form", reader.form},
        {"model", reader.model},
        {"width", reader.width},
        {"height", reader.height},
        {"ppi", reader.ppi},
        {"state", StateName(reader.state)},
        {"frameIntervalMs", reader.frameIntervalMs},
    };
    if (!reader.stateReason.empty()) json["stateReason"] = reader.stateReason;
    return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

CaptureService::CaptureService(CapturePort& port, EventFeed& feed) : port_(port), feed_(feed) {
    port_.SetEventCallback([this](const ReaderEvent& event) { OnEvent(event); });
}

CaptureService::~CaptureService() {
    port_.SetEventCallback(nullptr);
}

void CaptureService::OnEvent(const ReaderEvent& event) {
    if (event.kind == ReaderEvent::Arrived) {
        feed_.Publish("arrived", ReaderJson(event.reader));
    } else {
        nlohmann::json json = {{"id", event.reader.id}};
        feed_.Publish("removed", json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    }
}

std::vector<ReaderInfo> CaptureService::Readers() {
    std::vector<ReaderInfo> readers = port_.ListReaders();
    std::lock_guard<std::mutex> hold(guard_);
    for (ReaderInfo& reader : readers)
        if (running_.count(reader.id) != 0) reader.state = ReaderState::Busy;
    return readers;
}

std::optional<ReaderInfo> CaptureService::Reader(const std::string& id) {
    for (ReaderInfo& reader : Readers())
        if (reader.id == id) return reader;
    return std::nullopt;
}

std::string CaptureService::ReadersJson() {
    std::string json = "[";
    for (const ReaderInfo& reader : Readers()) json += (json.size() > 1 ? "," : "") + ReaderJson(reader);
    return json + "]";
}

void CaptureService::PublishState(const std::string& id) {
    if (auto reader = Reader(id)) feed_.Publish("state", ReaderJson(*reader));
}

CaptureService::Outcome CaptureService::Capture(CaptureRequest request) {
    Outcome outcome;
    const std::vector<ReaderInfo> readers = port_.ListReaders();
    auto cancel = std::make_shared<Cancellation>();
    {
        std::lock_guard<std::mutex> hold(guard_);
        const ReaderInfo* chosen = nullptr;
        for (const ReaderInfo& reader : readers) {
            if (!request.reader.empty() ? reader.id == request.reader
                                        : (reader.state == ReaderState::Ready && running_.count(reader.id) == 0)) {
                chosen = &reader;
                break;
            }
        }
        if (chosen == nullptr && request.reader.empty() && !readers.empty()) {
            // Every reader is taken: the first one answers "busy" or "not ready".
            chosen = &readers.front();
        }
        if (chosen == nullptr) {
            outcome.claim = Claim::NoReader;
            return outcome;
        }
        outcome.reader = *chosen;
        if (running_.count(chosen->id) != 0) {
            outcome.claim = Claim::Busy;
            outcome.reader.state = ReaderState::Busy;
            return outcome;
        }
        if (chosen->state == ReaderState::NotReady) {
            outcome.claim = Claim::NotReady;
            return outcome;
        }
        running_[chosen->id] = cancel;
        request.reader = chosen->id;
    }
    PublishState(request.reader);
    outcome.result = port_.Capture(request, *cancel);
    {
        std::lock_guard<std::mutex> hold(guard_);
        running_.erase(request.reader);
    }
    PublishState(request.reader);
    return outcome;
}

bool CaptureService::Cancel(const std::string& reader) {
    std::shared_ptr<Cancellation> cancel;
    {
        std::lock_guard<std::mutex> hold(guard_);
        auto found = running_.find(reader);
        if (found == running_.end()) return false;
        cancel = found->second;
    }
    cancel->Cancel();
    return true;
}

void CaptureService::CancelAll() {
    std::vector<std::shared_ptr<Cancellation>> all;
    {
        std::lock_guard<std::mutex> hold(guard_);
        for (auto& [id, cancel] : running_) all.push_back(cancel);
    }
    for (auto& cancel : all) cancel->Cancel();
}

}  // namespace livescan::service
