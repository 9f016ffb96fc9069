// The extended interface of the real liblivescan.so.1 on umockdev test beds:
// readers of both forms found through udev, opened at once beside the fixed
// interface's session, captured through SG_IO and hidraw, a HID capture
// and a mass-storage capture cancelled in flight, readers announced by udev
// to a watch, a reader unplugged.
#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "library_under_test.h"
#include "livescan.h"
#include "livescan_ex.h"
#include "sim/sim_hid_device.h"
#include "sim/sim_storage_device.h"
#include "sim/synthetic_finger.h"
#include "testbed.h"

namespace livescan::linux_test {
namespace {

// The extended interface of the library under test, from its own handle.
struct Extended {
// Each slot takes its type from the declaration in livescan_ex.h, so a call through it is checked
// against the real signature. The decltype does not evaluate its operand, so the test needs no
// link-time LSX_ symbol.
#define EXTENDED_SLOT(name) decltype(&LSX_##name) name = nullptr;
    EXTENDED_SLOT(ListReaders)
    EXTENDED_SLOT(OpenReader)
    EXTENDED_SLOT(CloseReader)
    EXTENDED_SLOT(GetReaderInfo)
    EXTENDED_SLOT(GetSerialBlock)
    EXTENDED_SLOT(Capture)
    EXTENDED_SLOT(FingerPresent)
    EXTENDED_SLOT(NewCancel)
    EXTENDED_SLOT(RaiseCancel)
    EXTENDED_SLOT(FreeCancel)
    EXTENDED_SLOT(WatchReaders)
    EXTENDED_SLOT(StopWatching)
#undef EXTENDED_SLOT
    explicit Extended(void* handle) {
// A missing export throws with its name here, before a null slot could be called. The expansion is
// two statements, so it must not stand as the body of an unbraced if.
#define EXTENDED_RESOLVE(name)                                            \
    name = reinterpret_cast<decltype(name)>(dlsym(handle, "LSX_" #name)); \
    if (name == nullptr) throw std::runtime_error("no LSX_" #name);
        EXTENDED_RESOLVE(ListReaders)
        EXTENDED_RESOLVE(OpenReader)
        EXTENDED_RESOLVE(CloseReader)
        EXTENDED_RESOLVE(GetReaderInfo)
        EXTENDED_RESOLVE(GetSerialBlock)
        EXTENDED_RESOLVE(Capture)
        EXTENDED_RESOLVE(FingerPresent)
        EXTENDED_RESOLVE(NewCancel)
        EXTENDED_RESOLVE(RaiseCancel)
        EXTENDED_RESOLVE(FreeCancel)
        EXTENDED_RESOLVE(WatchReaders)
        EXTENDED_RESOLVE(StopWatching)
#undef EXTENDED_RESOLVE
    }
};

// Loaded at the first call and shared by the tests of this process. Whatever a test opens through
// it stays open for the next one, so each test closes its readers and session. If loading throws,
// the static stays unset and the next call tries again.
LoadedLibrary& Real() {
    static LoadedLibrary library(LIVESCAN_LIBRARY_PATH);
    return library;
}

// Resolved from the handle Real() holds, so both interfaces belong to one loaded library. The
// checks that one interface refuses a device the other holds depend on this.
Extended& Lsx() {
    static Extended extended(Real().handle);
    return extended;
}

// serial7 must have at least seven characters: exactly seven are copied, without a terminator, and
// whatever follows them in the block stays. The reader's ID begins with them, so a test tells its
// readers apart by this argument.
sim::StorageModel StorageWithSerial(const char* serial7) {
    sim::StorageModel model = sim::ParamsModel(sim::MakeParams(kSensor256x360, 256, 360, 500, 500));
    std::memcpy(&model.info[10], serial7, 7);
    return model;
}

// Room for eight readers, cut to the number found. The check is an EXPECT because gtest's ASSERT
// macros cannot be used in a function that returns a value. The count starts at 0, so a listing
// that fails without setting it gives an empty vector.
std::vector<LSX_ReaderInfo> List() {
    std::vector<LSX_ReaderInfo> infos(8);
    int count = 0;
    EXPECT_EQ(Lsx().ListReaders(infos.data(), 8, &count, 10000, nullptr), LSX_OK);
    infos.resize(static_cast<std::size_t>(count));
    return infos;
}

TEST(ReadersOnABed, BothFormsListedOpenedAtOnceAndCaptured) {
    Testbed bed;
    StorageSetup storage;
    storage.device = std::make_shared<sim::SimStorageDevice>(StorageWithSerial("2000001"));
    bed.AddStorage(storage);
    HidSetup hid;
    hid.device = std::make_shared<sim::SimHidCaptureDevice>(sim::StandardHidModel());
    // The finger is on before the reader joins the bed and stays on: the FingerPresent check below
    // relies on it.
    hid.device->PutFinger();
    bed.AddHid(hid);
    const std::vector<LSX_ReaderInfo> infos = List();
    // An ASSERT, as the lines below index both entries.
    ASSERT_EQ(infos.size(), 2u);
    EXPECT_STREQ(infos[0].id, "2000001ABCD/0001") << "the serial text, then the USB device's serial udev reports";
    EXPECT_EQ(infos[0].form, LSX_FORM_STORAGE);
    EXPECT_EQ(infos[1].form, LSX_FORM_HID);
    // Only the first 11 characters are compared; the whole ID is printed if they differ.
    EXPECT_EQ(std::string(infos[1].id).compare(0, 11, "7654321HIDX"), 0) << infos[1].id;
    LSX_Reader a = nullptr, b = nullptr;
    ASSERT_EQ(Lsx().OpenReader(infos[0].id, &a, 10000, nullptr), LSX_OK);
    ASSERT_EQ(Lsx().OpenReader(infos[1].id, &b, 10000, nullptr), LSX_OK);
    std::vector<unsigned char> ia(LSX_IMAGE_BYTES), ib(LSX_IMAGE_BYTES);
    std::atomic<int> ra{1}, rb{1};
    // Each thread has its own reader, image and result, so the two captures can overlap without
    // sharing anything in the test. The results are read only after both joins.
    std::thread ta([&] { ra = Lsx().Capture(a, ia.data(), 20000, nullptr, nullptr); });
    std::thread tb([&] { rb = Lsx().Capture(b, ib.data(), 20000, nullptr, nullptr); });
    ta.join();
    tb.join();
    EXPECT_EQ(ra.load(), LSX_OK);
    EXPECT_EQ(rb.load(), LSX_OK);
    int present = -9;
    EXPECT_EQ(Lsx().FingerPresent(b, 10000, nullptr, &present), LSX_OK);
    EXPECT_EQ(present, LSX_FINGER_PRESENT);
    EXPECT_EQ(Real().Init(), LIVESCAN_ERR_NO_DEVICE) << "both devices are held by the extended interface";
    // Only the storage reader is let go; the HID reader stays open, so the Init below can succeed
    // only with the storage device.
    EXPECT_EQ(Lsx().CloseReader(a), LSX_OK);
    ASSERT_EQ(Real().Init(), LIVESCAN_SUCCESS) << "the device let go is the fixed interface's to take";
    unsigned char serial[LIVESCAN_SERIAL_BYTES];
    ASSERT_EQ(Real().GetDeviceSerialNumber(0, serial), LIVESCAN_SUCCESS);
    // Offset 10 is where StorageWithSerial wrote the seven characters, so a match shows which
    // device Init took.
    EXPECT_EQ(std::memcmp(serial + 10, "2000001", 7), 0);
    LSX_Reader refused = nullptr;
    // The same exclusion the other way round: the fixed interface now holds the device, and the
    // extended one must refuse it.
    EXPECT_EQ(Lsx().OpenReader(infos[0].id, &refused, 10000, nullptr), LSX_ERR_IN_USE);
    Real().Close();
    EXPECT_EQ(Lsx().CloseReader(b), LSX_OK);
}

// The cancel is aimed by time: a normal capture is measured, then later ones are cancelled part of
// the way through. Up to 12 attempts are made to get three real cancellations, each followed by a
// capture that must succeed on the same reader.
TEST(ReadersOnABed, AHidCaptureInFlightEndsSoonAfterItsCancel) {
    Testbed bed;
    HidSetup hid;
    hid.device = std::make_shared<sim::SimHidCaptureDevice>(sim::StandardHidModel());
    hid.device->PutFinger();
    bed.AddHid(hid);
    LSX_Reader reader = nullptr;
    // A null ID names no particular reader; the bed holds just this one.
    ASSERT_EQ(Lsx().OpenReader(nullptr, &reader, 10000, nullptr), LSX_OK);
    LSX_Cancel cancel = nullptr;
    ASSERT_EQ(Lsx().NewCancel(&cancel), LSX_OK);
    std::vector<unsigned char> image(LSX_IMAGE_BYTES);
    // Cancelled a third of the way into a frame's 1441 reports through the bed,
    // as a capture after the first (which draws the finger) takes; a capture
    // that ends before its cancel comes is tried again with half the pause.
    ASSERT_EQ(Lsx().Capture(reader, image.data(), 20000, nullptr, nullptr), LSX_OK);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(Lsx().Capture(reader, image.data(), 20000, nullptr, nullptr), LSX_OK);
    const auto third = (std::chrono::steady_clock::now() - start) / 3;
    int cancelled = 0;
    for (int attempt = 0; attempt < 12 && cancelled < 3; ++attempt) {
        std::atomic<int> result{1};
        std::chrono::steady_clock::time_point back;
        std::thread capture([&] {
            result = Lsx().Capture(reader, image.data(), 20000, cancel, nullptr);
            back = std::chrono::steady_clock::now();
        });
        // The shift is the number of attempts so far that finished before their cancel. With a
        // frame of 300 ms the pause is 100 ms, then 50 after one miss and 25 after two; a
        // successful cancel leaves it unchanged. The shift is at most 11, well within an int.
        std::this_thread::sleep_for(third / (1 << (attempt - cancelled)));
        // Taken before the call, so the measured time includes RaiseCancel itself.
        const auto raised = std::chrono::steady_clock::now();
        ASSERT_EQ(Lsx().RaiseCancel(cancel), LSX_OK);
        // The join comes before the cancel is freed, since the capture may use it until it
        // returns. It also makes the plain variable back readable here.
        capture.join();
        Lsx().FreeCancel(cancel);
        // A raised cancel is not used again: the capture that must succeed below, and the next
        // attempt, get a new one.
        ASSERT_EQ(Lsx().NewCancel(&cancel), LSX_OK);
        if (result.load() == LSX_OK) continue;  // the frame was in before the cancel came
        EXPECT_EQ(result.load(), LSX_ERR_CANCELLED);
        ++cancelled;
        const double took = std::chrono::duration<double, std::milli>(back - raised).count();
        EXPECT_LT(took, 1000.0) << "under 100 ms is usual; the bound is generous for loaded machines";
        EXPECT_EQ(Lsx().Capture(reader, image.data(), 20000, cancel, nullptr), LSX_OK)
            << "the reader opens its link afresh and captures";
    }
    EXPECT_EQ(cancelled, 3) << "three captures cancelled in flight";
    Lsx().FreeCancel(cancel);
    EXPECT_EQ(Lsx().CloseReader(reader), LSX_OK);
}

// Here the device holds the command back, so the cancel meets it in flight in every round and no
// timing guess or retry is needed.
TEST(ReadersOnABed, AMassStorageCommandInFlightEndsSoonAfterItsCancel) {
    Testbed bed;
    StorageSetup storage;
    storage.device = std::make_shared<sim::SimStorageDevice>(StorageWithSerial("2000003"));
    bed.AddStorage(storage);
    LSX_Reader reader = nullptr;
    ASSERT_EQ(Lsx().OpenReader(nullptr, &reader, 10000, nullptr), LSX_OK);
    std::vector<unsigned char> image(LSX_IMAGE_BYTES);
    ASSERT_EQ(Lsx().Capture(reader, image.data(), 10000, nullptr, nullptr), LSX_OK);
    // An undisturbed image to compare with. Leftovers of a cancelled command mixed into the next
    // capture would show as a difference.
    const std::vector<unsigned char> alone = image;
    double longest = 0;
    for (int round = 0; round < 5; ++round) {
        LSX_Cancel cancel = nullptr;
        ASSERT_EQ(Lsx().NewCancel(&cancel), LSX_OK);
        // The command is with the device (written to the sg node, not
        // answered) when the cancel comes.
        storage.device->HoldCommands();
        std::atomic<int> result{1};
        std::chrono::steady_clock::time_point back;
        std::thread capture([&] {
            result = Lsx().Capture(reader, image.data(), 20000, cancel, nullptr);
            back = std::chrono::steady_clock::now();
        });
        // Without this wait the cancel could come before the command was sent, and the round would
        // test something else.
        storage.device->WaitForHeldCommand();
        const auto raised = std::chrono::steady_clock::now();
        ASSERT_EQ(Lsx().RaiseCancel(cancel), LSX_OK);
        capture.join();
        // Released only after the capture has returned, so it is the cancel that ended it and not
        // a late answer. The capture below needs the device answering again.
        storage.device->ReleaseCommands();
        EXPECT_EQ(result.load(), LSX_ERR_CANCELLED);
        const double took = std::chrono::duration<double, std::milli>(back - raised).count();
        EXPECT_LT(took, 1000.0) << "under 100 ms is usual; the bound is generous for loaded machines";
        longest = std::max(longest, took);
        Lsx().FreeCancel(cancel);
        EXPECT_EQ(Lsx().Capture(reader, image.data(), 10000, nullptr, nullptr), LSX_OK)
            << "the node opened afresh for the next command";
        EXPECT_EQ(image, alone);
    }
    std::printf("[ cancel to return ] mass-storage capture on the test bed, longest of 5: %.2f ms\n", longest);
    EXPECT_EQ(Lsx().CloseReader(reader), LSX_OK);
}

// What a watch of the library under test heard.
struct Heard {
    // Guards lines, which the callback extends while the test waits.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> lines;  // "arrived ID" or "removed ID"

    // Static, so that it fits the C callback type; the Heard comes in as the context and must
    // outlive the watch. The ID is copied into the line, so nothing of reader is kept after the
    // return. An event other than an arrival is written as a removal.
    static void LSX_API Callback(void* context, int event, const LSX_ReaderInfo* reader) {
        auto* heard = static_cast<Heard*>(context);
        std::lock_guard<std::mutex> hold(heard->mutex);
        heard->lines.push_back(std::string(event == LSX_EVENT_ARRIVED ? "arrived " : "removed ") + reader->id);
        heard->changed.notify_all();
    }
    // n is the total heard since the start, not the number of new events. Lines already there
    // satisfy it at once, so an event that came before the wait is not missed. False after 10
    // seconds.
    bool WaitFor(std::size_t n) {
        std::unique_lock<std::mutex> hold(mutex);
        return changed.wait_for(hold, std::chrono::seconds(10), [&] { return lines.size() >= n; });
    }
};

TEST(ReadersOnABed, AWatchHearsOfReadersAsUdevAnnouncesThem) {
    Testbed bed;
    StorageSetup first;
    first.device = std::make_shared<sim::SimStorageDevice>(StorageWithSerial("2000004"));
    bed.AddStorage(first);
    Heard heard;
    LSX_Watch watch = nullptr;
    ASSERT_EQ(Lsx().WatchReaders(&Heard::Callback, &heard, &watch), LSX_OK);
    // The reader plugged in before the watch began is announced too, as the first line.
    ASSERT_TRUE(heard.WaitFor(1));
    for (int cycle = 0; cycle < 5; ++cycle) {
        StorageSetup second;
        second.serial = "0002";
        second.device = std::make_shared<sim::SimStorageDevice>(StorageWithSerial("2000005"));
        const std::string node = bed.AddStorage(second);
        // Before a cycle there are 1 + 2 * cycle lines; the arrival adds one and the removal
        // another. Cycle 0 waits for 2 and then 3, cycle 4 for 10 and then 11. Waiting for each
        // event before causing the next fixes their order.
        ASSERT_TRUE(heard.WaitFor(2 + 2 * static_cast<std::size_t>(cycle)));
        bed.Unplug(node);
        ASSERT_TRUE(heard.WaitFor(3 + 2 * static_cast<std::size_t>(cycle)));
    }
    // The watch is stopped before lines is read without the mutex and before heard goes out of
    // scope.
    EXPECT_EQ(Lsx().StopWatching(watch, 1000), LSX_OK);
    std::vector<std::string> expected{"arrived 2000004ABCD/0001"};
    for (int cycle = 0; cycle < 5; ++cycle) {
        expected.push_back("arrived 2000005ABCD/0002");
        expected.push_back("removed 2000005ABCD/0002");
    }
    // The whole list is compared, so a repeated or extra announcement fails the test as well as a
    // missing one.
    EXPECT_EQ(heard.lines, expected);
}

TEST(ReadersOnABed, AnUnpluggedReaderAnswersRemoved) {
    Testbed bed;
    StorageSetup storage;
    storage.device = std::make_shared<sim::SimStorageDevice>(StorageWithSerial("2000002"));
    const std::string node = bed.AddStorage(storage);
    LSX_Reader reader = nullptr;
    ASSERT_EQ(Lsx().OpenReader(nullptr, &reader, 10000, nullptr), LSX_OK);
    std::vector<unsigned char> image(LSX_IMAGE_BYTES);
    ASSERT_EQ(Lsx().Capture(reader, image.data(), 10000, nullptr, nullptr), LSX_OK);
    bed.Unplug(node);
    // The handle outlives the device: a capture reports the removal, while the reader's info can
    // still be read and the handle must still be closed.
    EXPECT_EQ(Lsx().Capture(reader, image.data(), 10000, nullptr, nullptr), LSX_ERR_REMOVED);
    LSX_ReaderInfo info{};
    EXPECT_EQ(Lsx().GetReaderInfo(reader, &info), LSX_OK);
    EXPECT_STREQ(info.id, "2000002ABCD/0001");
    EXPECT_EQ(Lsx().CloseReader(reader), LSX_OK);
    EXPECT_EQ(List().size(), 0u);
}

}  // namespace
}  // namespace livescan::linux_test
