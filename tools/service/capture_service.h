// The service's side of the readers, shared by its two faces (the JSON
// interface and the SBI verbs): the list with each reader's state, one
// capture per reader at a time (a second is told "busy"), cancels, and the
// arrivals and removals passed on to the event feed.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "capture_port.h"
#include "event_feed.h"

namespace livescan::service {

const char* StateName(ReaderState state);  // "ready", "busy", "not ready"
// A reader as the JSON interface and the event feed show it.
std::string ReaderJson(const ReaderInfo& reader);

class CaptureService {
public:
    enum class Claim { Ok, Busy, NoReader, NotReady };
    struct Outcome {
        Claim claim = Claim::Ok;
        ReaderInfo reader;
        CaptureResult result;
    };

    CaptureService(CapturePort& port, EventFeed& feed);
    ~CaptureService();

    // The readers present, busy where a capture runs.
    std::vector<ReaderInfo> Readers();
    std::optional<ReaderInfo> Reader(const std::string& id);
    std::string ReadersJson();

    // Claims the reader (the first ready one when `request.reader` is
    // empty), captures, releases. Blocks for the capture.
    Outcome Capture(CaptureRequest request);
    // Cancels the capture running on `reader`; false when none runs.
    bool Cancel(const std::string& reader);
    // Cancels every capture (at shutdown).
    void CancelAll();

    CapturePort& Port() { return port_; }

private:
    void OnEvent(const ReaderEvent& event);
    void PublishState(const std::string& id);

    CapturePort& port_;
    EventFeed& feed_;
    std::mutex guard_;
    std::map<std::string, std::shared_ptr<Cancellation>> running_;
};

}  // namespace livescan::service
