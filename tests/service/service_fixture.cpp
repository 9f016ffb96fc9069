#include "service_fixture.h"

#include <stdexcept>

namespace livescan::service::testing {

bool FakeForms::Encode(const Frame& frame, ImageForm form, const RecordOptions& options,
                       std::vector<std::uint8_t>& bytes, std::string& error) {
    lastOptions = options;
    if (form == ImageForm::IsoRecord && failIso) {
        error = "the record could not be written";
        return false;
    }
    const std::string text = std::string(FormName(form)) + " " + std::to_string(frame.width) + "x" +
                             std::to_string(frame.height) + " q" + std::to_string(frame.quality);
    bytes.assign(text.begin(), text.end());
    return true;
}

ServiceUnderTest::ServiceUnderTest(AccessPolicy policy, ServerLimits limits, ServiceSettings settings,
                                   bool libraryForms)
    : log([this](const std::string& line) {
          std::lock_guard<std::mutex> hold(logGuard_);
          logLines_.push_back(line);
      }),
      readers(port, events),
      preview(port, log, 80, settings.goodQuality),
      context{readers,
              preview,
              events,
              libraryForms ? static_cast<ImageForms&>(library) : static_cast<ImageForms&>(forms),
              settings,
              [this] { return server_->Port(); },
              [this] { return server_->Stopping(); }} {
    port.SetReaders({FakeCapturePort::Reader("SIM-A"), FakeCapturePort::Reader("SIM-B")});
    server_ = std::make_unique<HttpServer>(limits, policy, MakeRoutes(context), log);
    std::string error;
    if (!server_->Start(0, 0, 0, error)) throw std::runtime_error("the service did not start: " + error);
}

ServiceUnderTest::~ServiceUnderTest() {
    events.Close();
    preview.StopAll();
    readers.CancelAll();
    server_->Stop();
}

std::vector<std::string> ServiceUnderTest::LogLines() {
    log.Flush();
    std::lock_guard<std::mutex> hold(logGuard_);
    return logLines_;
}

int ServiceUnderTest::LogLinesContaining(const std::string& text) {
    int count = 0;
    for (const std::string& line : LogLines()) count += line.find(text) != std::string::npos ? 1 : 0;
    return count;
}

}  // namespace livescan::service::testing
