// The JSON interface under /api/:
//
//   GET  /api/info                       the service, its version and what it offers
//   GET  /api/readers                    the readers with their state (ready, busy, not ready)
//   GET  /api/readers/ID                 one reader
//   POST /api/capture                    capture: reader, deadlineMs, quality, frames, formats, record
//   POST /api/cancel                     cancel the capture on a reader
//   GET  /api/preview?reader=ID          the live preview, multipart/x-mixed-replace JPEG frames
//   GET  /api/events                     readers arriving, leaving and changing state (Server-Sent Events)
#pragma once

#include "http_server.h"
#include "service_context.h"

namespace livescan::service {

// Answers a request under /api/; 404 for other paths there.
HttpResponse HandleJsonApi(ServiceContext& context, const HttpRequest& request);

// The capture's answer: the result, quality, feedback, capture time and
// the images asked for, each base64-encoded. Shared with the tests.
struct CaptureAsk {
    CaptureRequest capture;
    std::vector<ImageForm> forms;
    RecordOptions record;
};
bool ParseCaptureAsk(const std::string& body, const ServiceSettings& settings, CaptureAsk& ask, std::string& error);

}  // namespace livescan::service
