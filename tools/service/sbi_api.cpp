#include "sbi_api.h"

#include <cmath>

#include "body_streams.h"
#include "encoding.h"
#include "json_body.h"
#include "utc_time.h"

namespace livescan::service {

namespace {

using nlohmann::json;

const char kSpecVersion[] = "0.9.5";

json Error(int code, const std::string& info) {
    return {{"errorCode", std::to_string(code)}, {"errorInfo", info}};
}

const char* Status(ReaderState state) {
    switch (state) {
    case ReaderState::Ready: return "Ready";
    case ReaderState::Busy: return "Busy";
    case ReaderState::NotReady: return "Not Ready";
    }
    return "Not Ready";
}

std::string CallbackId(ServiceContext& context) {
    return "http://127.0.0.1:" + std::to_string(context.port());
}

std::string DigitalId(ServiceContext& context, const ReaderInfo& reader) {
    json id = {
        {"serialNo", reader.id},
        {"make", context.settings.sbiMake},
        {"model", reader.model},
        {"type", "Finger"},
        {"deviceSubType", "Single"},
        {"deviceProvider", context.settings.sbiMake},
        {"deviceProviderId", context.settings.sbiMake},
        {"dateTime", IsoText(NowUtc())},
    };
    return Base64Url(Dump(id));
}

// What discovery and device information both say of a reader.
json DeviceFields(ServiceContext& context, const ReaderInfo& reader) {
    return {
        {"deviceId", reader.id},
        {"deviceStatus", Status(reader.state)},
        {"certification", "L0"},
        {"serviceVersion", context.settings.version},
        {"deviceSubId", json::array({"0"})},
        {"callbackId", CallbackId(context)},
        {"digitalId", DigitalId(context, reader)},
        {"deviceCode", reader.id},
        {"specVersion", json::array({kSpecVersion})},
        {"purpose", context.settings.sbiPurpose},
    };
}

HttpResponse SbiJson(ServiceContext& context, const json& body) {
    HttpResponse response = JsonResponse(200, Dump(body));
    response.headers.emplace_back("Location", CallbackId(context));
    return response;
}

HttpResponse Discover(ServiceContext& context, const HttpRequest& request) {
    json body;
    std::string error;
    std::string type = "Biometric Device";
    if (!ParseJsonObject(request.body, body, error, true) || !ReadString(body, "type", 64, type, error))
        return SbiJson(context, json::array({{{"error", Error(501, error)}}}));
    json devices = json::array();
    if (type != "Biometric Device" && type != "Finger") return SbiJson(context, devices);
    for (const ReaderInfo& reader : context.readers.Readers()) {
        json device = DeviceFields(context, reader);
        device["error"] = Error(0, "Success");
        devices.push_back(device);
    }
    return SbiJson(context, devices);
}

HttpResponse Info(ServiceContext& context) {
    json devices = json::array();
    for (const ReaderInfo& reader : context.readers.Readers()) {
        json info = DeviceFields(context, reader);
        info["firmware"] = context.settings.version;
        info["env"] = context.settings.sbiEnv;
        devices.push_back({{"deviceInfo", Base64Url(Dump(info))}, {"error", Error(0, "Success")}});
    }
    return SbiJson(context, devices);
}

int PositionOf(const std::string& subType) {
    static const char* const kNames[] = {
        "Right Thumb", "Right IndexFinger", "Right MiddleFinger", "Right RingFinger", "Right LittleFinger",
        "Left Thumb",  "Left IndexFinger",  "Left MiddleFinger",  "Left RingFinger",  "Left LittleFinger"};
    for (int i = 0; i < 10; ++i)
        if (subType == kNames[i]) return i + 1;
    return 0;
}

struct SbiCapture {
    std::string env, purpose, specVersion, transactionId, domainUri;
    std::string deviceId, subType = "UNKNOWN", previousHash;
    std::uint32_t timeoutMs = 0;
    int requestedScore = 0;
};

// Reads a capture request; on failure the SBI error code and text.
bool ParseSbiCapture(const std::string& text, const ServiceSettings& settings, SbiCapture& capture, int& code,
                     std::string& error) {
    code = 501;
    json body;
    if (!ParseJsonObject(text, body, error, false)) return false;
    std::string captureTime;
    if (!ReadString(body, "env", 32, capture.env, error) || !ReadString(body, "purpose", 32, capture.purpose, error) ||
        !ReadString(body, "specVersion", 16, capture.specVersion, error) ||
        !ReadString(body, "captureTime", 40, captureTime, error) ||
        !ReadString(body, "domainUri", 256, capture.domainUri, error) ||
        !ReadString(body, "transactionId", 64, capture.transactionId, error))
        return false;
    std::int64_t timeout = settings.defaultDeadlineMs;
    if (!ReadInteger(body, "timeout", 0, settings.maxDeadlineMs, true, timeout, error)) return false;
    capture.timeoutMs = static_cast<std::uint32_t>(timeout);
    if (!capture.env.empty() && capture.env != "Staging" && capture.env != "Developer" &&
        capture.env != "Pre-Production" && capture.env != "Production") {
        error = "env must be Staging, Developer, Pre-Production or Production";
        return false;
    }
    if (!capture.purpose.empty() && capture.purpose != "Auth" && capture.purpose != "Registration") {
        error = "purpose must be Auth or Registration";
        return false;
    }
    const std::string& id = capture.transactionId;
    if (id.size() < 4 || id.size() > 50 ||
        id.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                             "0123456789-") != std::string::npos) {
        error = "transactionId must be 4 to 50 letters, digits and hyphens";
        return false;
    }
    const auto custom = body.find("customOpts");
    if (custom != body.end() && !custom->is_null() && (!custom->is_object() || custom->size() > 50)) {
        error = "customOpts must be an object of at most 50 entries";
        return false;
    }
    const auto bio = body.find("bio");
    if (bio == body.end() || !bio->is_array() || bio->empty()) {
        error = "bio must be a list of one entry";
        return false;
    }
    if (bio->size() > 1) {
        code = 109;
        error = "Requested number of biometric (Finger/IRIS) not supported";
        return false;
    }
    const json& entry = bio->front();
    if (!entry.is_object()) {
        error = "bio's entry must be an object";
        return false;
    }
    std::string type;
    std::int64_t count = 1;
    if (!ReadString(entry, "type", 32, type, error) || !ReadInteger(entry, "count", 0, 100, true, count, error) ||
        !ReadString(entry, "deviceId", 256, capture.deviceId, error) ||
        !ReadString(entry, "previousHash", 128, capture.previousHash, error))
        return false;
    if (type != "Finger") {
        error = "bio.type must be Finger";
        return false;
    }
    if (count != 1) {
        code = 109;
        error = "Requested number of biometric (Finger/IRIS) not supported";
        return false;
    }
    const auto score = entry.find("requestedScore");
    if (score != entry.end() && !score->is_null()) {
        double value = -1;
        if (score->is_number()) value = score->get<double>();
        if (score->is_string()) {
            const std::string s = score->get<std::string>();
            if (!s.empty() && s.size() <= 12 && s.find_first_not_of("0123456789.") == std::string::npos)
                value = std::strtod(s.c_str(), nullptr);
        }
        if (!(value >= 0 && value <= 100)) {
            error = "bio.requestedScore must be a number from 0 to 100";
            return false;
        }
        capture.requestedScore = static_cast<int>(std::ceil(value));
    }
    for (const char* listName : {"bioSubType", "exception"}) {
        const auto list = entry.find(listName);
        if (list == entry.end() || list->is_null()) continue;
        if (!list->is_array() || list->size() > 10) {
            error = std::string("bio.") + listName + " must be a list of at most 10 names";
            return false;
        }
        for (const json& name : *list) {
            if (!name.is_string() ||
                (name.get<std::string>() != "UNKNOWN" && PositionOf(name.get<std::string>()) == 0)) {
                error = std::string("bio.") + listName + ": " + Dump(name).substr(0, 40) + " is not a finger";
                return false;
            }
        }
        if (std::string(listName) == "bioSubType" && !list->empty()) capture.subType = list->front().get<std::string>();
    }
    return true;
}

json CaptureError(const std::string& specVersion, int code, const std::string& info) {
    return {{"biometrics",
             json::array({{{"specVersion", specVersion}, {"data", ""}, {"hash", ""}, {"error", Error(code, info)}}})}};
}

HttpResponse Capture(ServiceContext& context, const HttpRequest& request, bool registration) {
    SbiCapture ask;
    int code = 0;
    std::string error;
    if (!ParseSbiCapture(request.body, context.settings, ask, code, error))
        return SbiJson(context, CaptureError(kSpecVersion, code, error));
    CaptureRequest capture;
    capture.reader = ask.deviceId;
    capture.deadlineMs = ask.timeoutMs;
    capture.score = ask.requestedScore;
    const CaptureService::Outcome outcome = context.readers.Capture(capture);
    switch (outcome.claim) {
    case CaptureService::Claim::NoReader:
        return SbiJson(context, ask.deviceId.empty() ? CaptureError(kSpecVersion, 202, "No device connected")
                                                     : CaptureError(kSpecVersion, 106, "Device not found"));
    case CaptureService::Claim::Busy: return SbiJson(context, CaptureError(kSpecVersion, 111, "Device is busy"));
    case CaptureService::Claim::NotReady:
        return SbiJson(context, CaptureError(kSpecVersion, 110, "Device is not ready"));
    case CaptureService::Claim::Ok: break;
    }
    const CaptureResult& result = outcome.result;
    switch (result.end) {
    case CaptureEnd::Captured:
    case CaptureEnd::DeadlineBest: break;
    case CaptureEnd::NoFinger:
        return SbiJson(context, CaptureError(kSpecVersion, 101, "Unable to detect a biometric object"));
    case CaptureEnd::Cancelled: return SbiJson(context, CaptureError(kSpecVersion, 502, "The capture was cancelled"));
    case CaptureEnd::Removed:
    case CaptureEnd::NoReader:
        return SbiJson(context, CaptureError(kSpecVersion, 503, "The reader went away during the capture"));
    case CaptureEnd::NotReady: return SbiJson(context, CaptureError(kSpecVersion, 110, "Device is not ready"));
    case CaptureEnd::Failed:
        return SbiJson(context, CaptureError(kSpecVersion, 504, "The capture failed: " + result.reason));
    }
    RecordOptions record;
    record.edition = 2011;
    record.compression = registration ? "jp2" : "wsq";
    record.position = PositionOf(ask.subType);
    const UtcTime now = NowUtc();
    const std::string timestamp = IsoText(now);
    StampCaptureTime(record, now);
    std::vector<std::uint8_t> iso;
    if (!context.forms.Encode(result.frame, ImageForm::IsoRecord, record, iso, error))
        return SbiJson(context, CaptureError(kSpecVersion, 102, "Technical error during extraction: " + error));
    json data = {
        {"digitalId", DigitalId(context, outcome.reader)},
        {"deviceCode", outcome.reader.id},
        {"deviceServiceVersion", context.settings.version},
        {"bioType", "Finger"},
        {"bioSubType", ask.subType},
        {"purpose", registration ? "Registration" : "Auth"},
        {"env", ask.env.empty() ? context.settings.sbiEnv : ask.env},
        {"bioValue", Base64Url(iso.data(), iso.size())},
        {"transactionId", ask.transactionId},
        {"timestamp", timestamp},
        {"requestedScore", std::to_string(ask.requestedScore)},
        {"qualityScore", std::to_string(result.frame.quality)},
    };
    if (!registration) data["domainUri"] = ask.domainUri;
    // An unsecured JSON Web Signature: the header says there is no signature.
    const std::string token =
        Base64Url(std::string("{\"alg\":\"none\",\"typ\":\"JWT\"}")) + "." + Base64Url(Dump(data)) + ".";
    json entry = {
        {"specVersion", ask.specVersion.empty() ? kSpecVersion : ask.specVersion},
        {"data", token},
        {"hash", SbiHash(ask.previousHash, iso)},
        {"error", Error(0, "Success")},
    };
    if (!registration) {
        entry["sessionKey"] = "";
        entry["thumbprint"] = "";
    }
    return SbiJson(context, json{{"biometrics", json::array({entry})}});
}

HttpResponse Stream(ServiceContext& context, const HttpRequest& request) {
    json body;
    std::string error;
    std::string deviceId;
    std::int64_t timeout = context.settings.sbiStreamDefaultMs;
    if (!ParseJsonObject(request.body, body, error, true) || !ReadString(body, "deviceId", 256, deviceId, error) ||
        !ReadInteger(body, "timeout", 0, context.settings.sbiStreamLimitMs, true, timeout, error))
        return SbiJson(context, json{{"error", Error(501, error)}});
    const std::vector<ReaderInfo> readers = context.readers.Readers();
    std::string reader;
    for (const ReaderInfo& info : readers)
        if (deviceId.empty() || info.id == deviceId) {
            reader = info.id;
            break;
        }
    if (reader.empty())
        return SbiJson(context, json{{"error", readers.empty() ? Error(202, "No Device Connected.")
                                                               : Error(106, "Device not found")}});
    auto viewer = context.preview.Watch(reader, error);
    if (!viewer) return SbiJson(context, json{{"error", Error(110, "Device is not ready: " + error)}});
    return PreviewResponse(
        std::make_unique<MultipartPreview>(std::move(viewer), static_cast<std::uint32_t>(timeout), context.stopping));
}

}  // namespace

bool IsSbiMethod(const std::string& method) {
    return method == "MOSIPDISC" || method == "MOSIPDINFO" || method == "CAPTURE" || method == "RCAPTURE" ||
           method == "STREAM";
}

std::string SbiHash(const std::string& previousHash, const std::vector<std::uint8_t>& record) {
    const std::string previous = previousHash.empty() ? Sha256Hex(std::string()) : previousHash;
    return Sha256Hex(previous + Sha256Hex(record.data(), record.size()));
}

HttpResponse HandleSbi(ServiceContext& context, const HttpRequest& request) {
    const std::string& method = request.method;
    const std::string& path = request.path;
    if (method == "MOSIPDISC" && path == "/device") return Discover(context, request);
    if (method == "MOSIPDINFO" && path == "/info") return Info(context);
    if ((method == "CAPTURE" || method == "RCAPTURE") && path == "/capture")
        return Capture(context, request, method == "RCAPTURE");
    if (method == "STREAM" && path == "/stream") return Stream(context, request);
    return ErrorResponse(404, "not_found", method + " is answered at another path");
}

}  // namespace livescan::service
