// The whole service over the capture port's double, on a free port of
// 127.0.0.1, with its log kept for the test.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "capture_service.h"
#include "event_feed.h"
#include "fake_capture_port.h"
#include "http_server.h"
#include "image_forms.h"
#include "image_library_forms.h"
#include "preview_hub.h"
#include "refusal_log.h"
#include "routes.h"
#include "service_context.h"

namespace livescan::service::testing {

// Forms as marked bytes: "png 32x40 q70", so that a test sees which form
// of which frame it got.
class FakeForms : public ImageForms {
public:
    bool Encode(const Frame& frame, ImageForm form, const RecordOptions& options, std::vector<std::uint8_t>& bytes,
                std::string& error) override;
    bool failIso = false;
    RecordOptions lastOptions;
};

class ServiceUnderTest {
public:
    // `libraryForms`: the image library makes the forms, not the marked bytes.
    explicit ServiceUnderTest(AccessPolicy policy = {}, ServerLimits limits = {}, ServiceSettings settings = {},
                              bool libraryForms = false);
    ~ServiceUnderTest();

    std::uint16_t Port() const { return server_->Port(); }
    HttpServer& Server() { return *server_; }
    std::vector<std::string> LogLines();
    int LogLinesContaining(const std::string& text);

    FakeCapturePort port;
    FakeForms forms;
    ImageLibraryForms library;

private:
    std::mutex logGuard_;
    std::vector<std::string> logLines_;

public:
    RefusalLog log;
    EventFeed events;
    CaptureService readers;
    PreviewHub preview;
    ServiceContext context;

private:
    std::unique_ptr<HttpServer> server_;
};

}  // namespace livescan::service::testing
