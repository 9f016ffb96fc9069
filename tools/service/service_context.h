// What the service's handlers share: the readers, the preview streams, the
// event feed, the image forms and the settings that bound what a request
// may ask for.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "capture_service.h"
#include "event_feed.h"
#include "image_forms.h"
#include "preview_hub.h"

namespace livescan::service {

struct ServiceSettings {
    std::string version = "1.0.0";
    std::uint32_t defaultDeadlineMs = 10000;
    std::uint32_t maxDeadlineMs = 120000;       // a capture asked for longer is refused
    std::uint32_t previewLimitMs = 600000;      // a JSON preview ends after this; the page reconnects
    std::uint32_t sbiStreamDefaultMs = 300000;  // the SBI stream's default, as published
    std::uint32_t sbiStreamLimitMs = 3600000;
    int goodQuality = 60;
    bool tokenRequired = false;
    // The SBI face.
    std::string sbiEnv = "Developer";
    std::string sbiPurpose = "Registration";
    std::string sbiMake = "livescan";
};

struct ServiceContext {
    CaptureService& readers;
    PreviewHub& preview;
    EventFeed& events;
    ImageForms& forms;
    ServiceSettings settings;
    std::function<std::uint16_t()> port;
    std::function<bool()> stopping;
};

}  // namespace livescan::service
