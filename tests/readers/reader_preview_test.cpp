// Preview streams: frames in order on a thread of the stream's own, one
// frame at most waiting for a slow host, captures and commands during a
// stream, and every way a stream ends, also past a host that never returns.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "readers_fixture.h"

namespace livescan {
namespace {

// What a preview callback saw, and how it answers.
struct Viewer {
    // Guards frames, lastImage and threads, which the stream's thread writes and the test thread
    // reads. The tests that index frames directly do so after LSX_StopPreview has returned; while
    // a stream runs they go through WaitFrames and Count.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<LSX_FrameInfo> frames;
    std::vector<std::uint8_t> lastImage;
    std::set<std::thread::id> threads;
    // Compared with the count that already includes the current frame, so the callback that
    // records frame number stopAfter is the one that answers stop.
    int stopAfter = 0;                                 // answer LSX_STOP at this frame (0: never)
    std::chrono::milliseconds slowness{0};             // time taken over each frame
    // Runs before the frame is recorded and without the mutex held. A test can therefore block in
    // it and still call Count, and WaitFrames(n) returns only after the nth call of it has
    // finished. Like slowness, it is read without the lock, so it must be set before the stream
    // starts.
    std::function<void(const LSX_FrameInfo&)> inside;  // called within the callback

    static int LSX_API Callback(void* context, const LSX_FrameInfo* frame, const unsigned char* image) {
        auto* viewer = static_cast<Viewer*>(context);
        if (viewer->inside) viewer->inside(*frame);
        if (viewer->slowness.count() > 0) std::this_thread::sleep_for(viewer->slowness);
        std::lock_guard<std::mutex> hold(viewer->mutex);
        viewer->frames.push_back(*frame);
        // The pixels are copied out here, so lastImage does not depend on the stream's buffer
        // after the callback returns.
        viewer->lastImage.assign(image, image + LSX_IMAGE_BYTES);
        viewer->threads.insert(std::this_thread::get_id());
        viewer->changed.notify_all();
        const int seen = static_cast<int>(viewer->frames.size());
        // The condition groups as (stopAfter != 0 && seen >= stopAfter). With stopAfter 25, the
        // 24th call answers LSX_CONTINUE and the 25th LSX_STOP; with 0 the first half fails and
        // the stream goes on.
        return viewer->stopAfter != 0 && seen >= viewer->stopAfter ? LSX_STOP : LSX_CONTINUE;
    }
    // Counts all frames since the viewer was made, not new ones, so it returns at once if n is
    // already reached. It gives false after 20 seconds, which turns a stalled stream into a failed
    // test rather than a hang.
    bool WaitFrames(std::size_t n) {
        std::unique_lock<std::mutex> hold(mutex);
        return changed.wait_for(hold, std::chrono::seconds(20), [&] { return frames.size() >= n; });
    }
    std::size_t Count() {
        std::lock_guard<std::mutex> hold(mutex);
        return frames.size();
    }
};

using PreviewTest = ReadersTest;

TEST_F(PreviewTest, FramesComeInOrderOnAThreadOfTheStreamsOwnUntilTheHostSaysStop) {
    PlugStorage("1000001", "disk-a", 31);
    LSX_Reader reader = Open("1000001ABCD/0001");
    // PlugStorage gives both of the device's frame slots the same pattern, so this image must
    // match the stream's last one byte for byte. Taking it first also uses up frame number 1.
    const std::vector<std::uint8_t> captured = Capture(reader);
    Viewer viewer;
    viewer.stopAfter = 25;
    ASSERT_EQ(LSX_StartPreview(reader, &Viewer::Callback, &viewer), LSX_OK);
    ASSERT_TRUE(viewer.WaitFrames(25));
    // The stream has already ended through the callback's answer, and stopping it again must still
    // be LSX_OK. Only after this are the viewer's fields read without its mutex.
    EXPECT_EQ(LSX_StopPreview(reader, 5000), LSX_OK);
    ASSERT_EQ(viewer.Count(), 25u) << "no callback after the host said stop";
    // Numbers must rise strictly but may leave gaps, as dropped frames keep their numbers. Times
    // may be equal, since two frames can fall within one millisecond.
    for (std::size_t i = 1; i < viewer.frames.size(); ++i) {
        EXPECT_GT(viewer.frames[i].number, viewer.frames[i - 1].number);
        EXPECT_GE(viewer.frames[i].timeMs, viewer.frames[i - 1].timeMs);
    }
    EXPECT_GT(viewer.frames[0].number, 1) << "the capture before it was frame 1";
    EXPECT_EQ(viewer.frames[0].reason, 0);
    EXPECT_EQ(viewer.frames[0].finger, LSX_FINGER_PRESENT);
    EXPECT_EQ(viewer.lastImage, captured) << "the same pipeline as a capture";
    ASSERT_EQ(viewer.threads.size(), 1u);
    EXPECT_NE(*viewer.threads.begin(), std::this_thread::get_id());
    // Another stream may start once this one has ended.
    Viewer second;
    // A new viewer is needed because the first one already holds 25 frames: WaitFrames(3) on it
    // would succeed without any new callback.
    second.stopAfter = 3;
    ASSERT_EQ(LSX_StartPreview(reader, &Viewer::Callback, &second), LSX_OK);
    EXPECT_TRUE(second.WaitFrames(3));
}

TEST_F(PreviewTest, ASlowHostSeesFramesDroppedAndCountedAndMemoryStaysAsItWas) {
    auto device = PlugStorage("1000001", "disk-a");
    LSX_Reader reader = Open("1000001ABCD/0001");
    // The host takes each frame for as long as the reader needs to read three
    // more (at most 5 s), however fast this machine reads and judges them.
    Viewer viewer;
    // If 12 frames have been served when the callback enters, it stays until 15 have. As at most
    // one frame waits for the host, reading three more forces drops whatever the machine's speed.
    viewer.inside = [&](const LSX_FrameInfo&) {
        const int from = device->FramesServed();
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (device->FramesServed() < from + 3 && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    };
    ASSERT_EQ(LSX_StartPreview(reader, &Viewer::Callback, &viewer), LSX_OK);
    ASSERT_TRUE(viewer.WaitFrames(3));
    // The baseline is taken after three frames, so what the stream sets up at its start is not
    // counted as growth. Seven frames later the number must be unchanged.
    const std::int64_t allocations = sim.LiveAllocations();
    ASSERT_TRUE(viewer.WaitFrames(10));
    EXPECT_EQ(sim.LiveAllocations(), allocations);
    EXPECT_EQ(LSX_StopPreview(reader, 5000), LSX_OK);
    const LSX_FrameInfo& last = viewer.frames.back();
    EXPECT_GT(last.dropped, 0);
    // Ten deliveries without a gap would put the last number exactly 9 above the first, so more
    // than 9 means numbers were skipped.
    EXPECT_GT(last.number - viewer.frames.front().number, 9) << "the device read on while the host was busy";
    for (std::size_t i = 1; i < viewer.frames.size(); ++i) {
        // dropped is a running total. If frame 5 arrives with dropped 1 and the next delivered is
        // frame 8, then 8 - 5 - 1 = 2 frames were missed and dropped must now be 3.
        EXPECT_EQ(viewer.frames[i].dropped - viewer.frames[i - 1].dropped,
                  viewer.frames[i].number - viewer.frames[i - 1].number - 1)
            << "every frame read is delivered or counted";
    }
}

TEST_F(PreviewTest, CapturesBeepsAndFingerQuestionsDuringAStream) {
    auto storage = PlugStorage("1000001", "disk-a");
    auto hid = PlugHid("7000001", "hid-a");
    LSX_Reader rs = Open("1000001ABCD/0001"), rh = Open("7000001HIDX");
    // Without a finger in place the HID reader's question in the loop below could not be expected
    // to answer present.
    hid->PutFinger();
    Viewer vs, vh;
    ASSERT_EQ(LSX_StartPreview(rs, &Viewer::Callback, &vs), LSX_OK);
    ASSERT_EQ(LSX_StartPreview(rh, &Viewer::Callback, &vh), LSX_OK);
    EXPECT_EQ(LSX_StartPreview(rs, &Viewer::Callback, &vs), LSX_ERR_BUSY) << "one stream per reader";
    // Both streams must have delivered before the loop, so that the capture with deadline 0 has a
    // latest frame to take.
    ASSERT_TRUE(vs.WaitFrames(2));
    ASSERT_TRUE(vh.WaitFrames(2));
    for (LSX_Reader reader : {rs, rh}) {
        std::vector<std::uint8_t> image(LSX_IMAGE_BYTES);
        LSX_FrameInfo frame{};
        ASSERT_EQ(LSX_Capture(reader, image.data(), 5000, nullptr, &frame), LSX_OK);
        // The image comes from the running stream rather than from a separate read of the device.
        EXPECT_EQ(frame.fromStream, 1);
        EXPECT_EQ(frame.reason, LSX_REASON_CAPTURED);
        LSX_FrameInfo latest{};
        EXPECT_EQ(LSX_Capture(reader, image.data(), 0, nullptr, &latest), LSX_OK) << "deadline 0: the latest";
        EXPECT_GE(latest.number, frame.number);
        EXPECT_EQ(LSX_Beep(reader, 1, 5000, nullptr), LSX_OK) << "between two frames";
        // Starts at a value that is not an expected answer, so a call that leaves it unwritten
        // shows up.
        int present = -9;
        EXPECT_EQ(LSX_FingerPresent(reader, 5000, nullptr, &present), LSX_OK);
        EXPECT_EQ(present, LSX_FINGER_PRESENT);
    }
    EXPECT_EQ(storage->BeepsHeard(), std::vector<std::uint8_t>{1});
    EXPECT_EQ(hid->BeepsHeard(), std::vector<std::uint8_t>{1});
    // Two more frames are asked for, as one callback may already be under way when the count is
    // taken.
    const std::size_t before = vs.Count();
    EXPECT_TRUE(vs.WaitFrames(before + 2)) << "the stream goes on";
    // The viewers go with this test: their streams go first.
    EXPECT_EQ(LSX_StopPreview(rs, 5000), LSX_OK);
    EXPECT_EQ(LSX_StopPreview(rh, 5000), LSX_OK);
}

TEST_F(PreviewTest, AHostThatNeverReturnsDoesNotHoldTheStopTheDeviceOrTheClose) {
    PlugStorage("1000001", "disk-a");
    LSX_Reader reader = Open("1000001ABCD/0001");
    std::mutex mutex;
    std::condition_variable released;
    bool release = false;
    std::atomic<int> entered{0};
    Viewer viewer;
    viewer.inside = [&](const LSX_FrameInfo&) {
        // Counted before blocking, so the test can tell that the callback is inside, and later
        // that it was entered just once.
        ++entered;
        std::unique_lock<std::mutex> hold(mutex);
        released.wait(hold, [&] { return release; });
    };
    ASSERT_EQ(LSX_StartPreview(reader, &Viewer::Callback, &viewer), LSX_OK);
    while (entered.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    auto start = std::chrono::steady_clock::now();
    // The stop gives up after its 300 ms although the callback is still blocked; the limit of 1000
    // ms leaves room for a loaded machine.
    EXPECT_EQ(LSX_StopPreview(reader, 300), LSX_ERR_TIMEOUT);
    EXPECT_LT(MsSince(start), 1000.0);
    // The device is free: a capture reads it at once.
    std::vector<std::uint8_t> image(LSX_IMAGE_BYTES);
    LSX_FrameInfo frame{};
    EXPECT_EQ(LSX_Capture(reader, image.data(), 5000, nullptr, &frame), LSX_OK);
    // Even a stop that timed out has ended the stream's hold on the reader, so this frame is read
    // for the capture itself.
    EXPECT_EQ(frame.fromStream, 0);
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(LSX_CloseReader(reader), LSX_OK);
    EXPECT_LT(MsSince(start), 2500.0);
    EXPECT_EQ(sim.OpenHandles(), 0) << "the device is let go while the callback still runs";
    {
        // Set under the mutex, so the change cannot slip in between the callback's check of
        // release and its wait.
        std::lock_guard<std::mutex> hold(mutex);
        release = true;
    }
    released.notify_all();
    // The callback's last frame is recorded as it returns.
    ASSERT_TRUE(viewer.WaitFrames(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(entered.load(), 1) << "no frame after the stop";
}

TEST_F(PreviewTest, StopsAndClosesFromTheStreamsOwnCallbackDoNotWaitForThemselves) {
    PlugStorage("1000001", "disk-a");
    PlugStorage("1000002", "disk-b");
    LSX_Reader a = Open("1000001ABCD/0001"), b = Open("1000002ABCD/0001");
    std::atomic<int> stopWaiting{1}, stopAtOnce{1}, closed{1}, captured{1};
    std::atomic<bool> first{true};
    Viewer va, vb;
    va.inside = [&](const LSX_FrameInfo&) {
        // Later callbacks skip the calls, so the results checked below are those of the first one.
        if (!first.exchange(false)) return;
        std::vector<std::uint8_t> image(LSX_IMAGE_BYTES);
        captured = LSX_Capture(a, image.data(), 5000, nullptr, nullptr);  // the stream's next frame
        // With time to wait, this would be waiting for the callback it is called from. It is
        // refused as reentrant, yet the stream is stopped all the same, as the frame count of 1
        // shows.
        stopWaiting = LSX_StopPreview(a, 1000);
        stopAtOnce = LSX_StopPreview(a, 0);
    };
    vb.inside = [&](const LSX_FrameInfo&) { closed = LSX_CloseReader(b); };
    ASSERT_EQ(LSX_StartPreview(a, &Viewer::Callback, &va), LSX_OK);
    ASSERT_EQ(LSX_StartPreview(b, &Viewer::Callback, &vb), LSX_OK);
    // The frame is recorded after inside returns, so once this wait succeeds the results of the
    // calls made there are set.
    ASSERT_TRUE(va.WaitFrames(1));
    ASSERT_TRUE(vb.WaitFrames(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(captured.load(), LSX_OK);
    EXPECT_EQ(stopWaiting.load(), LSX_ERR_REENTRANT);
    EXPECT_EQ(stopAtOnce.load(), LSX_OK) << "the stream was stopped already";
    EXPECT_EQ(closed.load(), LSX_OK);
    EXPECT_EQ(va.Count(), 1u);
    EXPECT_EQ(vb.Count(), 1u);
    EXPECT_EQ(LSX_StopPreview(b, 0), LSX_ERR_CLOSED);
}

TEST_F(PreviewTest, AStreamEndsWhenItsReaderIsUnplugged) {
    auto device = PlugStorage("1000001", "disk-a");
    LSX_Reader reader = Open("1000001ABCD/0001");
    Viewer viewer;
    ASSERT_EQ(LSX_StartPreview(reader, &Viewer::Callback, &viewer), LSX_OK);
    ASSERT_TRUE(viewer.WaitFrames(2));
    device->Unplug();
    // A frame whose last command was served as the device went may still
    // come; the next call finds the reader removed.
    std::vector<std::uint8_t> image(LSX_IMAGE_BYTES);
    int result = LSX_Capture(reader, image.data(), 5000, nullptr, nullptr);
    if (result == LSX_OK) result = LSX_Capture(reader, image.data(), 5000, nullptr, nullptr);
    EXPECT_EQ(result, LSX_ERR_REMOVED);
    const std::size_t seen = viewer.Count();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    // One callback may have been under way when seen was read, hence the allowance of one.
    EXPECT_LE(viewer.Count(), seen + 1);
    // The handle stays valid after the unplugging: starting reports the removal, while stopping a
    // stream that has already ended is still LSX_OK.
    EXPECT_EQ(LSX_StartPreview(reader, &Viewer::Callback, &viewer), LSX_ERR_REMOVED);
    EXPECT_EQ(LSX_StopPreview(reader, 1000), LSX_OK);
}

}  // namespace
}  // namespace livescan
