// Hot-plug watches: the readers present first, then each removal and
// arrival; an open reader that is removed ends its calls and can be opened
// again once it is back.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "readers_fixture.h"

namespace livescan {
namespace {

struct Events {
    // Guards seen, which the watch's thread appends to while the test waits on it.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<int, std::string>> seen;  // event, reader id
    // Called before the event is recorded and outside the mutex, so when WaitFor(n) succeeds the
    // nth call of it has returned and its results can be read.
    std::function<void(int, const LSX_ReaderInfo&)> inside;

    static void LSX_API Callback(void* context, int event, const LSX_ReaderInfo* reader) {
        auto* events = static_cast<Events*>(context);
        if (events->inside) events->inside(event, *reader);
        std::lock_guard<std::mutex> hold(events->mutex);
        // The id is copied into a string here, so the record does not rely on the info struct
        // after the callback.
        events->seen.emplace_back(event, reader->id);
        events->changed.notify_all();
    }
    // The callback has returned for the `n`th time (a watch stopped past a
    // callback that did not return is done with it only then).
    bool WaitReturned(std::size_t n) { return WaitFor(n); }
    // n is the total since the start, not the number of new events. Callers therefore add to a
    // size taken earlier, and a wait of 20 seconds without success gives false.
    bool WaitFor(std::size_t n) {
        std::unique_lock<std::mutex> hold(mutex);
        return changed.wait_for(hold, std::chrono::seconds(20), [&] { return seen.size() >= n; });
    }
};

using WatchTest = ReadersTest;

TEST_F(WatchTest, TellsOfTheReadersPresentThenOfEachRemovalAndArrival) {
    auto a = PlugStorage("1000001", "disk-a");
    auto h = PlugHid("7000001", "hid-a");
    // A HID device that is not a reader: the events checked below name only the two readers.
    sim::PlugForeignHidDevice("keyboard", 0x046D, 0xC077);
    Events events;
    LSX_Watch watch = nullptr;
    ASSERT_EQ(LSX_WatchReaders(&Events::Callback, &events, &watch), LSX_OK);
    ASSERT_TRUE(events.WaitFor(2));
    EXPECT_EQ(events.seen[0], std::make_pair(LSX_EVENT_ARRIVED, std::string("1000001ABCD/0001")));
    EXPECT_EQ(events.seen[1], std::make_pair(LSX_EVENT_ARRIVED, std::string("7000001HIDX")));
    for (int cycle = 0; cycle < 3; ++cycle) {
        // In the first cycle before is 2, so the removal lands at index 2 and the arrival at 3;
        // the next cycle starts from 4.
        const std::size_t before = events.seen.size();
        a->Unplug();
        ASSERT_TRUE(events.WaitFor(before + 1));
        EXPECT_EQ(events.seen[before], std::make_pair(LSX_EVENT_REMOVED, std::string("1000001ABCD/0001")));
        a->Replug();
        ASSERT_TRUE(events.WaitFor(before + 2));
        EXPECT_EQ(events.seen[before + 1], std::make_pair(LSX_EVENT_ARRIVED, std::string("1000001ABCD/0001")));
    }
    EXPECT_EQ(LSX_StopWatching(watch, 1000), LSX_OK);
    // A handle that was once valid is answered as closed, not as a bad argument.
    EXPECT_EQ(LSX_StopWatching(watch, 1000), LSX_ERR_CLOSED);
}

TEST_F(WatchTest, WatchesShareTheOneDeviceWatchAndEachNewOneHearsOfThePresentFirst) {
    auto a = PlugStorage("1000001", "disk-a");
    auto b = PlugStorage("1000002", "disk-b");
    Events first;
    LSX_Watch one = nullptr;
    ASSERT_EQ(LSX_WatchReaders(&Events::Callback, &first, &one), LSX_OK);
    ASSERT_TRUE(first.WaitFor(2));
    a->Unplug();
    ASSERT_TRUE(first.WaitFor(3));
    // Added while the watcher runs: told on its thread of what is present
    // now, and of nothing that went before it.
    Events second;
    LSX_Watch two = nullptr;
    ASSERT_EQ(LSX_WatchReaders(&Events::Callback, &second, &two), LSX_OK);
    ASSERT_TRUE(second.WaitFor(1));
    EXPECT_EQ(sim.OpenWatches(), 1) << "one device watch for every watch";
    a->Replug();
    ASSERT_TRUE(second.WaitFor(2));
    ASSERT_TRUE(first.WaitFor(4));
    EXPECT_EQ(second.seen[0], std::make_pair(LSX_EVENT_ARRIVED, std::string("1000002ABCD/0001")));
    EXPECT_EQ(second.seen[1], std::make_pair(LSX_EVENT_ARRIVED, std::string("1000001ABCD/0001")));
    // The same arrival is the fourth event of the first watch and the second of the new one, after
    // two arrivals and a removal that the new one was not told of.
    EXPECT_EQ(first.seen[3], second.seen[1]);
    EXPECT_EQ(LSX_StopWatching(one, 1000), LSX_OK);
    EXPECT_EQ(LSX_StopWatching(two, 1000), LSX_OK);
    // The device watch may end a little after the last stop returns, so this polls in steps of 1
    // ms, up to 1000 times, instead of checking once.
    for (int i = 0; i < 1000 && sim.OpenWatches() != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(sim.OpenWatches(), 0) << "the device watch ends with the last watch";

    // Started anew, the watcher knows only what is present then.
    b->Unplug();
    Events third;
    LSX_Watch three = nullptr;
    ASSERT_EQ(LSX_WatchReaders(&Events::Callback, &third, &three), LSX_OK);
    ASSERT_TRUE(third.WaitFor(1));
    // Leaves time for an unwanted second event, such as a removal of disk-b carried over from the
    // earlier watches.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(third.seen.size(), 1u);
    EXPECT_EQ(third.seen[0], std::make_pair(LSX_EVENT_ARRIVED, std::string("1000001ABCD/0001")));
    EXPECT_EQ(LSX_StopWatching(three, 1000), LSX_OK);
}

TEST_F(WatchTest, ARemovedOpenReaderEndsItsCallAndOpensAgainFromTheArrival) {
    auto device = PlugStorage("1000001", "disk-a");
    LSX_Reader reader = Open("1000001ABCD/0001");
    Events events;
    std::atomic<int> reopened{1};
    LSX_Reader again = nullptr;
    events.inside = [&](int event, const LSX_ReaderInfo& info) {
        // The first arrival describes a reader this test already holds open, so its state is not
        // free and nothing is opened. After the replugging the reader arrives free and is opened
        // here.
        if (event == LSX_EVENT_ARRIVED && info.state == LSX_STATE_FREE) {
            reopened = LSX_OpenReader(info.id, &again, 5000, nullptr);
        }
    };
    LSX_Watch watch = nullptr;
    ASSERT_EQ(LSX_WatchReaders(&Events::Callback, &events, &watch), LSX_OK);
    ASSERT_TRUE(events.WaitFor(1));
    // Keeps the capture stuck inside the device. Its deadline of 60 seconds is far off, so the
    // call must end because of the removal and not by timing out.
    device->HoldCommands();
    std::vector<std::uint8_t> image(LSX_IMAGE_BYTES);
    std::atomic<int> result{1};
    std::thread capture([&] { result = LSX_Capture(reader, image.data(), 60000, nullptr, nullptr); });
    // Makes sure the capture has reached the device before the unplugging; otherwise the test
    // could pass without interrupting a call.
    device->WaitForHeldCommand();
    device->Unplug();
    capture.join();
    EXPECT_EQ(result.load(), LSX_ERR_REMOVED);
    ASSERT_TRUE(events.WaitFor(2));
    EXPECT_EQ(events.seen[1].first, LSX_EVENT_REMOVED);
    // Let go before the replugging, so that the opening made from the arrival callback does not
    // meet held commands.
    device->ReleaseCommands();
    device->Replug();
    ASSERT_TRUE(events.WaitFor(3));
    EXPECT_EQ(reopened.load(), LSX_OK) << "opened from the watch's own callback";
    // The watch's thread wrote this handle before recording the third event, so the wait above
    // makes it visible here. It is left to the fixture's TearDown to close.
    Capture(again);
    EXPECT_EQ(LSX_CloseReader(reader), LSX_OK);
    EXPECT_EQ(LSX_StopWatching(watch, 2000), LSX_OK);
}

TEST_F(WatchTest, StopFromItsOwnCallbackAndPastACallbackThatDoesNotReturn) {
    PlugStorage("1000001", "disk-a");
    PlugStorage("1000002", "disk-b");
    Events selfStopping;
    std::atomic<int> fromInside{1};
    LSX_Watch first = nullptr;
    // Two readers are present, so a second arrival is still to come when the first callback stops
    // the watch. The stop is refused as reentrant because it would wait for itself, yet it takes
    // effect: one event is recorded, not two.
    selfStopping.inside = [&](int, const LSX_ReaderInfo&) { fromInside = LSX_StopWatching(first, 500); };
    ASSERT_EQ(LSX_WatchReaders(&Events::Callback, &selfStopping, &first), LSX_OK);
    ASSERT_TRUE(selfStopping.WaitFor(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(fromInside.load(), LSX_ERR_REENTRANT);
    EXPECT_EQ(selfStopping.seen.size(), 1u) << "no event after its own stop";

    std::mutex mutex;
    std::condition_variable released;
    bool release = false;
    Events stuck;
    stuck.inside = [&](int, const LSX_ReaderInfo&) {
        std::unique_lock<std::mutex> hold(mutex);
        released.wait(hold, [&] { return release; });
    };
    LSX_Watch second = nullptr;
    ASSERT_EQ(LSX_WatchReaders(&Events::Callback, &stuck, &second), LSX_OK);
    // Gives the watch's thread time to enter the callback and block there before the stop is
    // tried.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(LSX_StopWatching(second, 200), LSX_ERR_TIMEOUT);
    EXPECT_LT(MsSince(start), 1000.0);
    {
        std::lock_guard<std::mutex> hold(mutex);
        release = true;
    }
    released.notify_all();
    // Without this wait the callback could still be using stuck, mutex and released as the test
    // ends.
    EXPECT_TRUE(stuck.WaitReturned(1));
}

}  // namespace
}  // namespace livescan
