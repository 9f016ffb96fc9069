#include "json_api.h"

#include "body_streams.h"
#include "encoding.h"
#include "feedback.h"
#include "json_body.h"
#include "utc_time.h"

namespace livescan::service {

namespace {

using nlohmann::json;

const char* ResultName(CaptureEnd end) {
    switch (end) {
    case CaptureEnd::Captured: return "captured";
    case CaptureEnd::DeadlineBest: return "deadline";
    case CaptureEnd::NoFinger: return "no finger";
    case CaptureEnd::Cancelled: return "cancelled";
    case CaptureEnd::Removed: return "removed";
    case CaptureEnd::NoReader: return "no reader";
    case CaptureEnd::NotReady: return "not ready";
    case CaptureEnd::Failed: return "failed";
    }
    return "failed";
}

HttpResponse Info(ServiceContext& context) {
    json formats = json::array();
    for (ImageForm form : {ImageForm::Png, ImageForm::Wsq, ImageForm::Jpeg2000, ImageForm::IsoRecord})
        formats.push_back(FormName(form));
    json info = {
        {"service", "livescan-service"},
        {"version", context.settings.version},
        {"port", context.port()},
        {"formats", formats},
        {"tokenRequired", context.settings.tokenRequired},
        {"goodQuality", context.settings.goodQuality},
        {"maxDeadlineMs", context.settings.maxDeadlineMs},
    };
    return JsonResponse(200, Dump(info));
}

HttpResponse Capture(ServiceContext& context, const HttpRequest& request) {
    CaptureAsk ask;
    std::string error;
    if (!ParseCaptureAsk(request.body, context.settings, ask, error)) return ErrorResponse(400, "bad_request", error);
    const CaptureService::Outcome outcome = context.readers.Capture(ask.capture);
    switch (outcome.claim) {
    case CaptureService::Claim::NoReader:
        return ErrorResponse(404, "no_reader",
                             ask.capture.reader.empty() ? "no reader is present" : "no reader " + ask.capture.reader);
    case CaptureService::Claim::Busy:
        return ErrorResponse(409, "busy", "reader " + outcome.reader.id + " is capturing for another request");
    case CaptureService::Claim::NotReady:
        return ErrorResponse(503, "not_ready",
                             "reader " + outcome.reader.id + " is not ready: " + outcome.reader.stateReason);
    case CaptureService::Claim::Ok: break;
    }
    const CaptureResult& result = outcome.result;
    json answer = {
        {"reader", outcome.reader.id},
        {"result", ResultName(result.end)},
        {"captureMs", result.elapsedMs},
    };
    if (!result.reason.empty()) answer["reason"] = result.reason;
    const bool image = result.end == CaptureEnd::Captured || result.end == CaptureEnd::DeadlineBest;
    if (image) {
        const Frame& frame = result.frame;
        answer["quality"] = frame.quality;
        answer["requestedQuality"] = ask.capture.score;
        answer["flags"] = frame.flags;
        json feedback = json::array();
        for (const Feedback& word : FeedbackFor(frame.flags, frame.quality, ask.capture.score))
            feedback.push_back({{"code", word.code}, {"text", word.text}});
        answer["feedback"] = feedback;
        answer["frame"] = frame.number;
        answer["width"] = frame.width;
        answer["height"] = frame.height;
        answer["ppi"] = frame.ppi;
        RecordOptions record = ask.record;
        StampCaptureTime(record, NowUtc());
        json images = json::object();
        json failures = json::object();
        for (ImageForm form : ask.forms) {
            std::vector<std::uint8_t> bytes;
            std::string failure;
            if (context.forms.Encode(frame, form, record, bytes, failure))
                images[FormName(form)] = Base64(bytes.data(), bytes.size());
            else
                failures[FormName(form)] = failure;
        }
        answer["images"] = images;
        if (!failures.empty()) answer["formatErrors"] = failures;
    }
    int status = 200;
    if (result.end == CaptureEnd::NoReader || result.end == CaptureEnd::Removed) status = 410;
    if (result.end == CaptureEnd::NotReady) status = 503;
    if (result.end == CaptureEnd::Failed) status = 502;
    return JsonResponse(status, Dump(answer));
}

HttpResponse Cancel(ServiceContext& context, const HttpRequest& request) {
    json body;
    std::string error;
    std::string reader;
    if (!ParseJsonObject(request.body, body, error, false) || !ReadString(body, "reader", 256, reader, error))
        return ErrorResponse(400, "bad_request", error);
    if (reader.empty()) return ErrorResponse(400, "bad_request", "reader is missing");
    const bool cancelled = context.readers.Cancel(reader);
    return JsonResponse(200, Dump(json{{"reader", reader}, {"cancelled", cancelled}}));
}

HttpResponse Preview(ServiceContext& context, const HttpRequest& request) {
    std::string reader = request.Query("reader");
    if (reader.empty()) {
        for (const ReaderInfo& info : context.readers.Readers()) {
            reader = info.id;
            break;
        }
        if (reader.empty()) return ErrorResponse(404, "no_reader", "no reader is present");
    } else if (!context.readers.Reader(reader)) {
        return ErrorResponse(404, "no_reader", "no reader " + reader);
    }
    std::string error;
    auto viewer = context.preview.Watch(reader, error);
    if (!viewer) return ErrorResponse(503, "no_preview", "the preview of " + reader + " did not start: " + error);
    return PreviewResponse(
        std::make_unique<MultipartPreview>(std::move(viewer), context.settings.previewLimitMs, context.stopping));
}

HttpResponse Events(ServiceContext& context) {
    auto subscription = context.events.Subscribe("readers", context.readers.ReadersJson());
    return EventResponse(std::make_unique<EventStream>(std::move(subscription), context.stopping));
}

HttpResponse WrongMethod(const HttpRequest& request, const char* allowed) {
    HttpResponse response = ErrorResponse(405, "method", request.method.substr(0, 16) + " is not answered here");
    response.headers.emplace_back("Allow", allowed);
    return response;
}

}  // namespace

bool ParseCaptureAsk(const std::string& body, const ServiceSettings& settings, CaptureAsk& ask, std::string& error) {
    json object;
    if (!ParseJsonObject(body, object, error, true)) return false;
    static const char* const kFields[] = {"reader", "deadlineMs", "quality", "frames", "formats", "record"};
    for (const auto& [key, value] : object.items()) {
        bool known = false;
        for (const char* field : kFields) known = known || key == field;
        if (!known) {
            error = "unknown field " + key.substr(0, 40);
            return false;
        }
    }
    std::int64_t deadline = settings.defaultDeadlineMs;
    std::int64_t quality = settings.goodQuality;
    std::int64_t frames = 1;
    if (!ReadString(object, "reader", 256, ask.capture.reader, error) ||
        !ReadInteger(object, "deadlineMs", 0, settings.maxDeadlineMs, false, deadline, error) ||
        !ReadInteger(object, "quality", 0, 100, false, quality, error) ||
        !ReadInteger(object, "frames", 1, 10, false, frames, error))
        return false;
    ask.capture.deadlineMs = static_cast<std::uint32_t>(deadline);
    ask.capture.score = static_cast<int>(quality);
    ask.capture.frames = static_cast<int>(frames);
    ask.forms.clear();
    const auto formats = object.find("formats");
    if (formats != object.end() && !formats->is_null()) {
        if (!formats->is_array() || formats->size() > 8) {
            error = "formats must be a list of at most 8 of png, wsq, jp2, iso";
            return false;
        }
        for (const json& name : *formats) {
            ImageForm form;
            if (!name.is_string() || !FormFromName(name.get<std::string>(), form)) {
                error = "formats: " + Dump(name).substr(0, 40) + " is not one of png, wsq, jp2, iso";
                return false;
            }
            bool seen = false;
            for (ImageForm f : ask.forms) seen = seen || f == form;
            if (!seen) ask.forms.push_back(form);
        }
    } else {
        ask.forms = {ImageForm::Png};
    }
    const auto record = object.find("record");
    if (record != object.end() && !record->is_null()) {
        if (!record->is_object()) {
            error = "record must be an object";
            return false;
        }
        for (const auto& [key, value] : record->items()) {
            if (key != "edition" && key != "compression" && key != "position" && key != "wsqBitrate") {
                error = "unknown field record." + key.substr(0, 40);
                return false;
            }
        }
        std::int64_t edition = 2011, position = 0, bitrate = 0;
        std::string compression = "wsq";
        if (!ReadInteger(*record, "edition", 2005, 2011, false, edition, error) ||
            !ReadInteger(*record, "position", 0, 10, false, position, error) ||
            !ReadInteger(*record, "wsqBitrate", 0, 800, false, bitrate, error) ||
            !ReadString(*record, "compression", 16, compression, error))
            return false;
        if (edition != 2005 && edition != 2011) {
            error = "record.edition must be 2005 or 2011";
            return false;
        }
        if (compression != "wsq" && compression != "jp2" && compression != "jp2-lossy" && compression != "png" &&
            compression != "raw") {
            error = "record.compression must be one of wsq, jp2, jp2-lossy, png, raw";
            return false;
        }
        ask.record.edition = static_cast<int>(edition);
        ask.record.position = static_cast<int>(position);
        ask.record.wsqBitrate = static_cast<int>(bitrate);
        ask.record.compression = compression;
    }
    if (ask.record.compression.empty()) ask.record.compression = "wsq";
    return true;
}

HttpResponse HandleJsonApi(ServiceContext& context, const HttpRequest& request) {
    const std::string& path = request.path;
    const bool get = request.method == "GET";
    const bool post = request.method == "POST";
    if (path == "/api/info") return get ? Info(context) : WrongMethod(request, "GET");
    if (path == "/api/readers") {
        if (!get) return WrongMethod(request, "GET");
        return JsonResponse(200, "{\"readers\":" + context.readers.ReadersJson() + "}");
    }
    if (path.rfind("/api/readers/", 0) == 0) {
        if (!get) return WrongMethod(request, "GET");
        const std::string id = path.substr(13);
        if (auto reader = context.readers.Reader(id)) return JsonResponse(200, ReaderJson(*reader));
        return ErrorResponse(404, "no_reader", "no reader " + id.substr(0, 80));
    }
    if (path == "/api/capture") return post ? Capture(context, request) : WrongMethod(request, "POST");
    if (path == "/api/cancel") return post ? Cancel(context, request) : WrongMethod(request, "POST");
    if (path == "/api/preview") return get ? Preview(context, request) : WrongMethod(request, "GET");
    if (path == "/api/events") return get ? Events(context) : WrongMethod(request, "GET");
    return ErrorResponse(404, "not_found", "no such path");
}

}  // namespace livescan::service
