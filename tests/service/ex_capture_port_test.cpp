// The capture port on the extended interface, over stand-ins of the
// interface's functions: the reader list kept from the hot-plug watch, a
// reader opened once for a capture and a preview at once and closed when
// idle, captures and their cancel, the preview's end when the reader is
// unplugged or stops sending frames.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "ex_capture_port.h"

namespace livescan::service::testing {
namespace {

// The stand-in library's state: one of it per test.
struct FakeLibrary {
    std::mutex guard;
    std::vector<LSX_ReaderInfo> readers;
    LSX_WatchCallback watch = nullptr;
    void* watchContext = nullptr;
    std::atomic<int> opens{0}, closes{0}, listCalls{0}, stops{0};
    std::map<int, bool> cancels;  // raised
    int nextCancel = 1;
    std::vector<int> qualities{30, 55, 80};
    std::atomic<bool> streamSilent{false};
    struct Stream {
        std::thread thread;
        std::atomic<bool> stop{false};
    };
    std::map<LSX_Reader, std::unique_ptr<Stream>> streams;
};
FakeLibrary* fake = nullptr;

LSX_ReaderInfo Info(const char* id, int form, int interval) {
    LSX_ReaderInfo info{};
    std::strncpy(info.id, id, sizeof info.id - 1);
    std::strncpy(info.model, "256x360", sizeof info.model - 1);
    info.form = form;
    info.frameIntervalMs = interval;
    return info;
}

int LSX_API GetVersion() {
    return LSX_VERSION;
}
int LSX_API ResultText(int result, int, char* text, int bytes) {
    return std::snprintf(text, static_cast<std::size_t>(bytes), "result %d", result);
}
int LSX_API ListReaders(LSX_ReaderInfo* infos, int capacity, int* count, int, LSX_Cancel) {
    ++fake->listCalls;
    std::lock_guard<std::mutex> hold(fake->guard);
    *count = static_cast<int>(fake->readers.size());
    for (int i = 0; i < capacity && i < *count; ++i) infos[i] = fake->readers[static_cast<std::size_t>(i)];
    return LSX_OK;
}
int LSX_API OpenReader(const char* id, LSX_Reader* reader, int, LSX_Cancel) {
    std::lock_guard<std::mutex> hold(fake->guard);
    for (std::size_t i = 0; i < fake->readers.size(); ++i) {
        if (id == nullptr || std::strcmp(fake->readers[i].id, id) == 0) {
            ++fake->opens;
            *reader = reinterpret_cast<LSX_Reader>(static_cast<std::uintptr_t>(100 + fake->opens));
            return LSX_OK;
        }
    }
    return LSX_ERR_NOT_FOUND;
}
int LSX_API CloseReader(LSX_Reader) {
    ++fake->closes;
    return LSX_OK;
}
int LSX_API GetReaderInfo(LSX_Reader, LSX_ReaderInfo* info) {
    *info = Info("x", LSX_FORM_STORAGE, 2);
    return LSX_OK;
}
bool Raised(LSX_Cancel cancel) {
    std::lock_guard<std::mutex> hold(fake->guard);
    return fake->cancels[static_cast<int>(reinterpret_cast<std::uintptr_t>(cancel))];
}
int LSX_API AutoCapture(LSX_Reader, int minQuality, int, int deadlineMs, LSX_Cancel cancel, unsigned char* image,
                        LSX_FrameInfo* frame) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadlineMs);
    for (std::size_t n = 0; std::chrono::steady_clock::now() < end; ++n) {
        if (Raised(cancel)) return LSX_ERR_CANCELLED;
        const int quality = fake->qualities[std::min(n, fake->qualities.size() - 1)];
        if (quality >= minQuality) {
            std::memset(image, 200, LSX_IMAGE_BYTES);
            *frame = LSX_FrameInfo{};
            frame->number = static_cast<int>(n + 1);
            frame->quality = quality;
            frame->reason = LSX_REASON_QUALITY;
            return LSX_OK;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return LSX_ERR_TIMEOUT;
}
int LSX_API Capture(LSX_Reader, unsigned char* image, int, LSX_Cancel, LSX_FrameInfo* frame) {
    std::memset(image, 10, LSX_IMAGE_BYTES);
    *frame = LSX_FrameInfo{};
    frame->number = 1;
    frame->quality = 12;
    frame->feedback = LSX_FEEDBACK_TOO_LIGHT;
    frame->reason = LSX_REASON_CAPTURED;
    return LSX_OK;
}
int LSX_API StartPreview(LSX_Reader reader, LSX_PreviewCallback callback, void* context) {
    std::lock_guard<std::mutex> hold(fake->guard);
    auto stream = std::make_unique<FakeLibrary::Stream>();
    FakeLibrary::Stream* self = stream.get();
    stream->thread = std::thread([self, callback, context] {
        std::vector<unsigned char> image(LSX_IMAGE_BYTES, 128);
        for (int n = 1; !self->stop; ++n) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (fake->streamSilent) continue;
            LSX_FrameInfo frame{};
            frame.number = n;
            frame.quality = 40 + n % 50;
            if (callback(context, &frame, image.data()) == LSX_STOP) return;
        }
    });
    fake->streams[reader] = std::move(stream);
    return LSX_OK;
}
int LSX_API StopPreview(LSX_Reader reader, int) {
    std::unique_ptr<FakeLibrary::Stream> stream;
    {
        std::lock_guard<std::mutex> hold(fake->guard);
        auto found = fake->streams.find(reader);
        if (found == fake->streams.end()) return LSX_OK;
        stream = std::move(found->second);
        fake->streams.erase(found);
    }
    stream->stop = true;
    stream->thread.join();
    ++fake->stops;
    return LSX_OK;
}
int LSX_API NewCancel(LSX_Cancel* cancel) {
    std::lock_guard<std::mutex> hold(fake->guard);
    const int id = fake->nextCancel++;
    fake->cancels[id] = false;
    *cancel = reinterpret_cast<LSX_Cancel>(static_cast<std::uintptr_t>(id));
    return LSX_OK;
}
int LSX_API RaiseCancel(LSX_Cancel cancel) {
    std::lock_guard<std::mutex> hold(fake->guard);
    fake->cancels[static_cast<int>(reinterpret_cast<std::uintptr_t>(cancel))] = true;
    return LSX_OK;
}
int LSX_API FreeCancel(LSX_Cancel) {
    return LSX_OK;
}
int LSX_API WatchReaders(LSX_WatchCallback callback, void* context, LSX_Watch* watch) {
    std::lock_guard<std::mutex> hold(fake->guard);
    fake->watch = callback;
    fake->watchContext = context;
    *watch = reinterpret_cast<LSX_Watch>(static_cast<std::uintptr_t>(1));
    for (const LSX_ReaderInfo& info : fake->readers) callback(context, LSX_EVENT_ARRIVED, &info);
    return LSX_OK;
}
int LSX_API StopWatching(LSX_Watch, int) {
    return LSX_OK;
}

void Unplug(const char* id) {
    LSX_ReaderInfo gone{};
    {
        std::lock_guard<std::mutex> hold(fake->guard);
        for (auto it = fake->readers.begin(); it != fake->readers.end(); ++it) {
            if (std::strcmp(it->id, id) == 0) {
                gone = *it;
                fake->readers.erase(it);
                break;
            }
        }
    }
    fake->watch(fake->watchContext, LSX_EVENT_REMOVED, &gone);
}

class ExPortTest : public ::testing::Test {
protected:
    void SetUp() override {
        fake = &library_;
        library_.readers = {Info("SIM-1", LSX_FORM_STORAGE, 2), Info("SIM-2", LSX_FORM_HID, 1442)};
        functions_ = {GetVersion,    ResultText,  ListReaders, OpenReader,   CloseReader,
                      GetReaderInfo, Capture,     AutoCapture, StartPreview, StopPreview,
                      NewCancel,     RaiseCancel, FreeCancel,  WatchReaders, StopWatching};
        ExPortTimes times;
        times.idleCloseMs = 200;
        times.stallFloorMs = 300;
        std::string error;
        port_ = MakeExCapturePort(functions_, error, times);
        ASSERT_TRUE(port_) << error;
    }
    void TearDown() override {
        port_.reset();
        fake = nullptr;
    }

    FakeLibrary library_;
    ExFunctions functions_;
    std::unique_ptr<CapturePort> port_;
};

TEST_F(ExPortTest, ReadersComeFromTheWatchNotFromTheDevices) {
    const int listed = library_.listCalls;
    for (int i = 0; i < 100; ++i) ASSERT_EQ(port_->ListReaders().size(), 2u);
    EXPECT_EQ(library_.listCalls, listed);
    const auto readers = port_->ListReaders();
    EXPECT_EQ(readers[0].id, "SIM-1");
    EXPECT_EQ(readers[0].form, "storage");
    EXPECT_EQ(readers[1].form, "hid");
    EXPECT_EQ(readers[1].frameIntervalMs, 1442);
    EXPECT_EQ(readers[0].width, 256);
    std::vector<ReaderEvent> events;
    std::mutex guard;
    port_->SetEventCallback([&](const ReaderEvent& e) {
        std::lock_guard<std::mutex> hold(guard);
        events.push_back(e);
    });
    Unplug("SIM-2");
    ASSERT_EQ(port_->ListReaders().size(), 1u);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, ReaderEvent::Removed);
    EXPECT_EQ(events[0].reader.id, "SIM-2");
}

TEST_F(ExPortTest, CapturesAtTheScoreNowOrCancelled) {
    Cancellation cancel;
    CaptureRequest request;
    request.reader = "SIM-1";
    request.score = 50;
    request.deadlineMs = 2000;
    CaptureResult result = port_->Capture(request, cancel);
    EXPECT_EQ(result.end, CaptureEnd::Captured);
    EXPECT_EQ(result.frame.quality, 55);
    EXPECT_EQ(result.frame.width, 256);
    EXPECT_EQ(result.frame.pixels.size(), static_cast<std::size_t>(LSX_IMAGE_BYTES));
    EXPECT_EQ(result.frame.pixels[0], 200);

    request.score = 0;
    Cancellation now;
    result = port_->Capture(request, now);
    EXPECT_EQ(result.end, CaptureEnd::Captured);
    EXPECT_EQ(result.frame.flags, LSX_FEEDBACK_TOO_LIGHT);

    request.score = 99;
    request.deadlineMs = 100;
    Cancellation late;
    result = port_->Capture(request, late);
    EXPECT_EQ(result.end, CaptureEnd::NoFinger);

    request.deadlineMs = 20000;
    Cancellation stop;
    auto running = std::async(std::launch::async, [&] { return port_->Capture(request, stop); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto before = std::chrono::steady_clock::now();
    stop.Cancel();
    result = running.get();
    EXPECT_EQ(result.end, CaptureEnd::Cancelled);
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));

    request.reader = "SIM-9";
    Cancellation none;
    EXPECT_EQ(port_->Capture(request, none).end, CaptureEnd::NoReader);
}

TEST_F(ExPortTest, OneOpeningServesACaptureDuringAPreviewAndIdleReadersAreClosed) {
    std::atomic<int> frames{0};
    std::string error;
    auto stream = port_->StartPreview(
        "SIM-1", [&](const Frame& f) { return ++frames, f.quality >= 0; }, [](const std::string&) {}, error);
    ASSERT_TRUE(stream) << error;
    Cancellation cancel;
    CaptureRequest request;
    request.reader = "SIM-1";
    request.score = 50;
    EXPECT_EQ(port_->Capture(request, cancel).end, CaptureEnd::Captured);
    EXPECT_EQ(library_.opens, 1);
    for (int i = 0; i < 100 && frames < 10; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GE(frames, 10);
    stream.reset();
    EXPECT_EQ(library_.stops, 1);
    // Idle: closed after its time, opened again when needed.
    for (int i = 0; i < 100 && library_.closes == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(library_.closes, 1);
    EXPECT_EQ(port_->Capture(request, cancel).end, CaptureEnd::Captured);
    EXPECT_EQ(library_.opens, 2);
}

TEST_F(ExPortTest, AStreamEndsWhenItsReaderIsUnpluggedOrFallsSilent) {
    std::promise<std::string> unplugged;
    std::string error;
    auto first = port_->StartPreview(
        "SIM-2", [](const Frame&) { return true; }, [&](const std::string& why) { unplugged.set_value(why); }, error);
    ASSERT_TRUE(first) << error;
    Unplug("SIM-2");
    auto said = unplugged.get_future();
    ASSERT_EQ(said.wait_for(std::chrono::seconds(2)), std::future_status::ready);
    EXPECT_EQ(said.get(), "the reader was unplugged");
    first.reset();

    std::promise<std::string> silent;
    auto second = port_->StartPreview(
        "SIM-1", [](const Frame&) { return true; }, [&](const std::string& why) { silent.set_value(why); }, error);
    ASSERT_TRUE(second) << error;
    library_.streamSilent = true;
    auto quiet = silent.get_future();
    ASSERT_EQ(quiet.wait_for(std::chrono::seconds(3)), std::future_status::ready);
    EXPECT_NE(quiet.get().find("sent no frame"), std::string::npos);
    second.reset();
}

}  // namespace
}  // namespace livescan::service::testing
