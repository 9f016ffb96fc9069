// The JSON interface over the capture port's double: the readers and their
// states, captures that reach their score, meet their deadline or are
// cancelled, one capture per reader, the preview stream and the event feed,
// and the forms as the image library makes and reads them.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include <nlohmann/json.hpp>

#include "base64_decode.h"
#include "body_streams.h"
#include "http_client.h"
#include "livescan_image.h"
#include "service_fixture.h"

namespace livescan::service::testing {
namespace {

using nlohmann::json;

std::string Own(std::uint16_t port) {
    return "http://127.0.0.1:" + std::to_string(port);
}

json Call(ServiceUnderTest& service, const std::string& method, const std::string& path, const std::string& body = "",
          int* status = nullptr) {
    const RawResponse response =
        Exchange(service.Port(), Request(method, path, service.Port(), {{"Origin", Own(service.Port())}}, body), 10000);
    if (status != nullptr) *status = response.status;
    return json::parse(response.body, nullptr, false);
}

std::vector<std::uint8_t> Bytes(const std::string& base64) {
    const std::string bytes = FromBase64(base64);
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

std::string Text(const std::vector<std::uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

TEST(JsonApi, ReadersWithTheirStates) {
    ServiceUnderTest service;
    service.port.SetReaders(
        {FakeCapturePort::Reader("SIM-A"), FakeCapturePort::Reader("SIM-B", ReaderState::NotReady)});
    int status = 0;
    const json list = Call(service, "GET", "/api/readers", "", &status);
    ASSERT_EQ(status, 200);
    ASSERT_EQ(list["readers"].size(), 2u);
    EXPECT_EQ(list["readers"][0]["id"], "SIM-A");
    EXPECT_EQ(list["readers"][0]["state"], "ready");
    EXPECT_EQ(list["readers"][0]["form"], "storage");
    EXPECT_EQ(list["readers"][1]["state"], "not ready");
    EXPECT_EQ(list["readers"][1]["stateReason"], "held by another program");
    const json one = Call(service, "GET", "/api/readers/SIM-B", "", &status);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(one["id"], "SIM-B");
    Call(service, "GET", "/api/readers/SIM-X", "", &status);
    EXPECT_EQ(status, 404);
    const json info = Call(service, "GET", "/api/info", "", &status);
    EXPECT_EQ(info["service"], "livescan-service");
    EXPECT_EQ(info["port"], service.Port());
}

TEST(JsonApi, CapturesEndAtTheScoreTheDeadlineOrNoFinger) {
    ServiceUnderTest service;
    int status = 0;
    service.port.SetQualities({10, 30, 75, 90});
    json answer = Call(service, "POST", "/api/capture",
                       R"({"reader":"SIM-A","quality":60,"deadlineMs":5000,"formats":["png","iso"]})", &status);
    ASSERT_EQ(status, 200) << answer.dump();
    EXPECT_EQ(answer["result"], "captured");
    EXPECT_EQ(answer["quality"], 75);
    EXPECT_EQ(answer["frame"], 3);
    EXPECT_EQ(answer["feedback"][0]["code"], "good");
    EXPECT_TRUE(answer["captureMs"].is_number());
    EXPECT_EQ(Text(Bytes(answer["images"]["png"])), "png 32x40 q75");
    EXPECT_EQ(Text(Bytes(answer["images"]["iso"])), "iso 32x40 q75");
    EXPECT_EQ(service.forms.lastOptions.edition, 2011);
    EXPECT_EQ(service.forms.lastOptions.compression, "wsq");
    EXPECT_GE(service.forms.lastOptions.year, 2024);

    // Two frames in a row at the score.
    service.port.SetQualities({70, 20, 70, 71, 72});
    answer = Call(service, "POST", "/api/capture", R"({"quality":60,"frames":2})", &status);
    EXPECT_EQ(answer["frame"], 4);

    service.port.SetQualities({20, 40, 30}, 0x10);
    answer = Call(service, "POST", "/api/capture", R"({"reader":"SIM-A","quality":90,"deadlineMs":150})", &status);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(answer["result"], "deadline");
    EXPECT_EQ(answer["quality"], 40);
    EXPECT_EQ(answer["feedback"][0]["code"], "too_light");
    EXPECT_EQ(answer["feedback"][0]["text"], "press a little harder");
    EXPECT_TRUE(answer["images"].contains("png"));

    service.port.SetQualities({0}, 0x01);
    answer = Call(service, "POST", "/api/capture", R"({"reader":"SIM-A","quality":40,"deadlineMs":100})", &status);
    EXPECT_EQ(answer["result"], "no finger");
    EXPECT_FALSE(answer.contains("images"));

    // A form the library cannot make is said, the others still come.
    service.forms.failIso = true;
    service.port.SetQualities({80});
    answer = Call(service, "POST", "/api/capture", R"({"formats":["iso","png"]})", &status);
    EXPECT_EQ(answer["result"], "captured");
    EXPECT_TRUE(answer["images"].contains("png"));
    EXPECT_EQ(answer["formatErrors"]["iso"], "the record could not be written");
}

TEST(JsonApi, OneCapturePerReaderAndCancel) {
    ServiceUnderTest service;
    service.port.SetQualities({10});
    auto first = std::async(std::launch::async, [&] {
        int status = 0;
        const auto start = std::chrono::steady_clock::now();
        json answer =
            Call(service, "POST", "/api/capture", R"({"reader":"SIM-A","quality":100,"deadlineMs":20000})", &status);
        answer["tookMs"] =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        return answer;
    });
    ASSERT_TRUE(service.port.WaitForCapture(5000));
    int status = 0;
    const json busy = Call(service, "POST", "/api/capture", R"({"reader":"SIM-A"})", &status);
    EXPECT_EQ(status, 409);
    EXPECT_EQ(busy["error"], "busy");
    const json readers = Call(service, "GET", "/api/readers");
    EXPECT_EQ(readers["readers"][0]["state"], "busy");
    EXPECT_EQ(readers["readers"][1]["state"], "ready");
    // The other reader is free; a capture without a reader takes it.
    service.port.SetQualities({80});
    const json other = Call(service, "POST", "/api/capture", R"({"quality":50})", &status);
    EXPECT_EQ(other["reader"], "SIM-B");
    service.port.SetQualities({10});

    const json cancelled = Call(service, "POST", "/api/cancel", R"({"reader":"SIM-A"})", &status);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(cancelled["cancelled"], true);
    const json answer = first.get();
    EXPECT_EQ(answer["result"], "cancelled");
    EXPECT_LT(answer["tookMs"].get<int>(), 5000);
    EXPECT_EQ(Call(service, "POST", "/api/cancel", R"({"reader":"SIM-A"})")["cancelled"], false);
    EXPECT_EQ(Call(service, "GET", "/api/readers")["readers"][0]["state"], "ready");

    Call(service, "POST", "/api/capture", R"({"reader":"SIM-X"})", &status);
    EXPECT_EQ(status, 404);
    service.port.SetReaders({FakeCapturePort::Reader("SIM-N", ReaderState::NotReady)});
    const json notReady = Call(service, "POST", "/api/capture", R"({})", &status);
    EXPECT_EQ(status, 503);
    EXPECT_EQ(notReady["error"], "not_ready");
}

TEST(JsonApi, RemovalDuringACaptureEndsIt) {
    ServiceUnderTest service;
    service.port.SetQualities({10});
    auto capture = std::async(std::launch::async, [&] {
        int status = 0;
        json answer =
            Call(service, "POST", "/api/capture", R"({"reader":"SIM-A","quality":100,"deadlineMs":20000})", &status);
        answer["status"] = status;
        return answer;
    });
    ASSERT_TRUE(service.port.WaitForCapture(5000));
    service.port.Unplug("SIM-A");
    const json answer = capture.get();
    EXPECT_EQ(answer["status"], 410);
    EXPECT_EQ(answer["result"], "removed");
}

struct Part {
    std::string head;
    std::string jpeg;
};

// The whole parts in a multipart body as far as it has come.
std::vector<Part> Parts(const std::string& body) {
    std::vector<Part> parts;
    const std::string boundary = std::string("--") + kPreviewBoundary + "\r\n";
    std::size_t at = 0;
    while ((at = body.find(boundary, at)) != std::string::npos) {
        const std::size_t headEnd = body.find("\r\n\r\n", at);
        if (headEnd == std::string::npos) break;
        Part part;
        part.head = body.substr(at, headEnd - at);
        const auto length = part.head.find("Content-Length: ");
        if (length == std::string::npos) break;
        const std::size_t size = std::stoul(part.head.substr(length + 16));
        if (headEnd + 4 + size > body.size()) break;
        part.jpeg = body.substr(headEnd + 4, size);
        parts.push_back(part);
        at = headEnd + 4 + size;
    }
    return parts;
}

TEST(JsonApi, PreviewIsOneSharedStreamOfJpegPartsWithTheirQuality) {
    ServiceUnderTest service;
    service.port.SetQualities({12, 34, 56, 78}, 0x10);
    const std::uint16_t port = service.Port();
    std::string streamed[2];
    {
        Connection a(port);
        Connection b(port);
        const std::string request = Request("GET", "/api/preview?reader=SIM-A", port, {{"Origin", Own(port)}});
        ASSERT_TRUE(a.Send(request) && b.Send(request));
        for (int i = 0; i < 40 && Parts(Dechunk(streamed[0])).size() < 5; ++i) streamed[0] += a.ReadSome(1, 200);
        for (int i = 0; i < 40 && Parts(Dechunk(streamed[1])).size() < 2; ++i) streamed[1] += b.ReadSome(1, 200);
        EXPECT_EQ(service.port.PreviewCalls(), 1);
        EXPECT_EQ(service.port.ActiveStreams(), 1);
    }
    const std::string& raw = streamed[0];
    EXPECT_NE(raw.find("Content-Type: multipart/x-mixed-replace; boundary=livescanframe"), std::string::npos);
    EXPECT_NE(raw.find("Cache-Control: no-store"), std::string::npos);
    const std::vector<Part> parts = Parts(Dechunk(raw.substr(raw.find("\r\n\r\n") + 4)));
    ASSERT_GE(parts.size(), 5u);
    for (const Part& part : parts) {
        EXPECT_NE(part.head.find("Content-Type: image/jpeg"), std::string::npos);
        EXPECT_NE(part.head.find("X-Quality: "), std::string::npos);
        EXPECT_NE(part.head.find("X-Feedback: too_light"), std::string::npos);
        ASSERT_GE(part.jpeg.size(), 4u);
        EXPECT_EQ(static_cast<unsigned char>(part.jpeg[0]), 0xFF);
        EXPECT_EQ(static_cast<unsigned char>(part.jpeg[1]), 0xD8);
    }
    EXPECT_NE(parts.back().head.find("X-Quality: 78"), std::string::npos);
    // Both viewers gone: the reader's stream stops.
    for (int i = 0; i < 100 && service.port.ActiveStreams() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(service.port.ActiveStreams(), 0);
    EXPECT_EQ(service.preview.Streams(), 0);
}

TEST(JsonApi, PreviewIsEncodedAtMostAtItsRate) {
    ServiceUnderTest service;  // the double delivers a frame every 5 ms; the hub sends 30 a second
    const std::uint16_t port = service.Port();
    Connection viewer(port);
    ASSERT_TRUE(viewer.Send(Request("GET", "/api/preview?reader=SIM-A", port, {{"Origin", Own(port)}})));
    viewer.ReadSome(1, 2000);
    const std::uint64_t before = service.preview.Encoded();
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(1)) viewer.ReadSome(1 << 20, 100);
    const std::uint64_t encoded = service.preview.Encoded() - before;
    EXPECT_GE(encoded, 10u);
    EXPECT_LE(encoded, 40u);
}

TEST(JsonApi, PreviewEndsWhenTheReaderIsUnplugged) {
    ServiceUnderTest service;
    const std::uint16_t port = service.Port();
    Connection viewer(port);
    ASSERT_TRUE(viewer.Send(Request("GET", "/api/preview?reader=SIM-A", port, {{"Origin", Own(port)}})));
    std::string raw = viewer.ReadSome(2000, 2000);
    service.port.Unplug("SIM-A");
    for (int i = 0; i < 30 && raw.find("--livescanframe--") == std::string::npos; ++i) raw += viewer.ReadSome(1, 100);
    EXPECT_NE(raw.find("--livescanframe--"), std::string::npos);
    int status = 0;
    Call(service, "GET", "/api/preview?reader=SIM-A", "", &status);
    EXPECT_EQ(status, 404);
}

TEST(JsonApi, EventsTellArrivalsRemovalsAndStates) {
    ServiceUnderTest service;
    const std::uint16_t port = service.Port();
    Connection feed(port);
    ASSERT_TRUE(feed.Send(Request("GET", "/api/events", port, {{"Origin", Own(port)}})));
    std::string raw;
    auto waitFor = [&](const std::string& text) {
        for (int i = 0; i < 40 && raw.find(text) == std::string::npos; ++i) raw += feed.ReadSome(1, 100);
        return raw.find(text) != std::string::npos;
    };
    ASSERT_TRUE(waitFor("event: readers"));
    EXPECT_NE(raw.find("text/event-stream"), std::string::npos);
    EXPECT_NE(raw.find("\"id\":\"SIM-A\""), std::string::npos);
    service.port.Plug(FakeCapturePort::Reader("SIM-C"));
    EXPECT_TRUE(waitFor("event: arrived"));
    EXPECT_NE(raw.find("\"id\":\"SIM-C\""), std::string::npos);
    service.port.SetQualities({90});
    Call(service, "POST", "/api/capture", R"({"reader":"SIM-C"})");
    EXPECT_TRUE(waitFor("\"state\":\"busy\""));
    EXPECT_TRUE(waitFor("event: state"));
    service.port.Unplug("SIM-B");
    EXPECT_TRUE(waitFor("event: removed"));
    EXPECT_NE(raw.find("{\"id\":\"SIM-B\"}"), std::string::npos);
}

TEST(JsonApi, FormsFromTheImageLibraryReadBack) {
    ServiceUnderTest service({}, {}, {}, true);
    service.port.SetQualities({64});
    int status = 0;
    const json answer = Call(
        service, "POST", "/api/capture",
        R"({"formats":["png","wsq","jp2","iso"],"record":{"edition":2011,"compression":"jp2","position":7}})", &status);
    ASSERT_EQ(status, 200) << answer.dump();
    ASSERT_FALSE(answer.contains("formatErrors")) << answer.dump();
    const Frame expected = service.port.MakeFrame(64, 1);
    for (const char* form : {"png", "wsq", "jp2"}) {
        SCOPED_TRACE(form);
        const std::vector<std::uint8_t> bytes = Bytes(answer["images"][form]);
        LSI_Image image{};
        int format = 0;
        ASSERT_EQ(LSI_DecodeImage(bytes.data(), static_cast<int>(bytes.size()), &image, &format), LSI_OK)
            << LSI_LastErrorDetail();
        EXPECT_EQ(image.width, 32);
        EXPECT_EQ(image.height, 40);
        if (std::string(form) != "wsq") {
            EXPECT_EQ(std::vector<std::uint8_t>(image.pixels, image.pixels + 32 * 40), expected.pixels);
        }
        LSI_FreeImage(&image);
    }
    const std::vector<std::uint8_t> iso = Bytes(answer["images"]["iso"]);
    LSI_IsoRecord* record = nullptr;
    ASSERT_EQ(LSI_ReadIsoRecord(iso.data(), static_cast<int>(iso.size()), &record), LSI_OK) << LSI_LastErrorDetail();
    ASSERT_EQ(record->viewCount, 1);
    EXPECT_EQ(record->edition, 2011);
    EXPECT_EQ(record->compression, LSI_COMPRESSION_JPEG2000);
    EXPECT_EQ(record->views[0].quality, 64);
    EXPECT_EQ(record->views[0].position, 7);
    EXPECT_GE(record->views[0].year, 2024);
    EXPECT_EQ(std::vector<std::uint8_t>(record->views[0].image.pixels, record->views[0].image.pixels + 32 * 40),
              expected.pixels);
    LSI_FreeIsoRecord(record);
}

}  // namespace
}  // namespace livescan::service::testing
