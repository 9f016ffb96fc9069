// The Linux backend on umockdev test beds: the real liblivescan.so.1 finds,
// opens and drives simulated devices through udev, the sg driver and
// hidraw, and gives the bytes the simulated platform gives for the same
// frames; Close from another thread ends what the device holds.
#include <dirent.h>
#include <pthread.h>
#include <scsi/sg.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <thread>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "library_under_test.h"
#include "livescan.h"
#include "platform/sim/sim_platform.h"
#include "sim/sim_hid_device.h"
#include "sim/sim_storage_device.h"
#include "sim/synthetic_finger.h"
#include "testbed.h"

namespace livescan::linux_test {
namespace {

using Image = std::vector<unsigned char>;

LoadedLibrary& Real() {
    static LoadedLibrary library(LIVESCAN_LIBRARY_PATH);
    return library;
}

sim::FingerSettings OneImpression(std::uint32_t seed) {
    sim::FingerSettings finger;
    finger.seed = seed;
    finger.firstImpression = 3;
    finger.sameImpression = true;
    return finger;
}

// The BMP and raw images a session of `library` captures, with Init's result.
struct Captured {
    int init = 0;
    int bmpResult = 0;
    int rawResult = 0;
    Image bmp = Image(LIVESCAN_BMP_BYTES);
    Image raw = Image(LIVESCAN_IMAGE_BYTES);
    unsigned char serial[LIVESCAN_SERIAL_BYTES] = {};
};

template <typename Api>
Captured Capture(const Api& api) {
    Captured c;
    c.init = api.Init();
    if (c.init != LIVESCAN_SUCCESS) return c;
    api.GetDeviceSerialNumber(0, c.serial);
    c.bmpResult = api.GetFPBmpData(0, c.bmp.data());
    c.rawResult = api.GetFPRawData(0, c.raw.data());
    api.Close();
    return c;
}

// The simulated platform's own session, in this process.
struct SimulatedLibrary {
    decltype(&LIVESCAN_Init) Init = &LIVESCAN_Init;
    decltype(&LIVESCAN_Close) Close = &LIVESCAN_Close;
    decltype(&LIVESCAN_GetFPRawData) GetFPRawData = &LIVESCAN_GetFPRawData;
    decltype(&LIVESCAN_GetFPBmpData) GetFPBmpData = &LIVESCAN_GetFPBmpData;
    decltype(&LIVESCAN_GetDeviceSerialNumber) GetDeviceSerialNumber = &LIVESCAN_GetDeviceSerialNumber;
};

Captured ExpectedStorage(const sim::StorageModel& model) {
    sim::SimPlatform::Instance().Reset();
    sim::PlugStorageDevice(model);
    Captured c = Capture(SimulatedLibrary{});
    sim::SimPlatform::Instance().Reset();
    return c;
}

Captured ExpectedHid(const sim::HidModel& model, std::uint16_t inputLength, std::uint16_t outputLength) {
    sim::SimPlatform::Instance().Reset();
    auto device = sim::PlugHidDevice(model, inputLength, outputLength);
    device->PutFinger();
    Captured c = Capture(SimulatedLibrary{});
    sim::SimPlatform::Instance().Reset();
    return c;
}

void ExpectSameCapture(const Captured& real, const Captured& expected) {
    ASSERT_EQ(expected.init, LIVESCAN_SUCCESS);
    ASSERT_EQ(real.init, LIVESCAN_SUCCESS);
    EXPECT_EQ(real.bmpResult, LIVESCAN_SUCCESS);
    EXPECT_EQ(real.rawResult, LIVESCAN_SUCCESS);
    EXPECT_TRUE(real.bmp == expected.bmp) << "the BMP differs from the simulated platform's";
    EXPECT_TRUE(real.raw == expected.raw) << "the raw image differs from the simulated platform's";
    EXPECT_EQ(0, std::memcmp(real.serial, expected.serial, sizeof real.serial));
}

// --- the mass-storage road ---

struct StorageRoadCase {
    const char* name;
    sim::StorageModel (*model)();
};

// A case is named by its name alone, in the test's name too (not by its
// bytes, pointers among them, which differ from run to run).
void PrintTo(const StorageRoadCase& c, std::ostream* out) {
    *out << c.name;
}

sim::StorageModel Fpc1011cFinger() {
    return sim::Fpc1011cFingerModel(true, OneImpression(4));
}
sim::StorageModel KeystoneFinger() {
    return sim::ParamsFingerModel(sim::MakeParams(kSensorKeystone, 400, 302, 500, 500), OneImpression(5));
}
sim::StorageModel NativeFinger() {
    return sim::ParamsFingerModel(sim::MakeParams(kSensor256x360, 256, 360, 500, 500), OneImpression(6));
}

class StorageRoad : public testing::TestWithParam<StorageRoadCase> {};

// Found by its USB parent's vendor, read in chunks through the sg driver:
// the same bytes as on the simulated platform, and the requests as the sg
// driver wants them (a 10-byte block, the direction, the time limit in ms).
TEST_P(StorageRoad, SameImagesAsTheSimulatedPlatform) {
    const Captured expected = ExpectedStorage(GetParam().model());
    Testbed bed;
    StorageSetup setup;
    setup.device = std::make_shared<sim::SimStorageDevice>(GetParam().model());
    bed.AddStorage(setup);
    ExpectSameCapture(Capture(Real()), expected);

    const std::vector<SgRecord> requests = bed.SgRequests();
    ASSERT_FALSE(requests.empty());
    for (const SgRecord& r : requests) {
        EXPECT_NE(r.opcode, 0x12) << "a device known by its parent is sent no INQUIRY";
        EXPECT_EQ(r.cmdLength, 10);
        EXPECT_EQ(r.timeoutMs, 3600u * 1000u);
        EXPECT_EQ(r.direction, r.length > 0 ? SG_DXFER_FROM_DEV : SG_DXFER_NONE);
    }
}

INSTANTIATE_TEST_SUITE_P(Sensors, StorageRoad,
                         testing::Values(StorageRoadCase{"fpc1011c_flipped", Fpc1011cFinger},
                                         StorageRoadCase{"keystone", KeystoneFinger},
                                         StorageRoadCase{"native", NativeFinger}),
                         [](const testing::TestParamInfo<StorageRoadCase>& test) { return test.param.name; });

// Which of several storage interfaces discovery takes.
struct DiscoveryCase {
    const char* name;
    std::vector<StorageSetup> (*devices)(std::vector<std::shared_ptr<sim::SimStorageDevice>>& made);
    int taken;  // index of the device whose frame is captured; -1 none
    bool inquirySent;
};

void PrintTo(const DiscoveryCase& c, std::ostream* out) {
    *out << c.name;
}

std::shared_ptr<sim::SimStorageDevice> Made(std::vector<std::shared_ptr<sim::SimStorageDevice>>& made,
                                            const char* inquiryVendor = "BRENNOVAX") {
    sim::StorageModel model = sim::ParamsModel(sim::MakeParams(kSensor256x360, 256, 360, 500, 500));
    model.frame[0] = model.frame[1] = sim::PatternFrame(256 * 360, static_cast<std::uint32_t>(made.size() + 11));
    std::memcpy(model.inquiry.data() + 8, inquiryVendor, 9);
    made.push_back(std::make_shared<sim::SimStorageDevice>(model));
    return made.back();
}

StorageSetup Foreign(std::shared_ptr<sim::SimStorageDevice> device, int type = 0) {
    StorageSetup setup;
    setup.usbVendor = 0x0781;
    setup.usbProduct = 0x5567;
    setup.scsiVendor = "SanDisk";
    setup.scsiType = type;
    setup.device = std::move(device);
    return setup;
}

StorageSetup Makers(std::shared_ptr<sim::SimStorageDevice> device, int type = 0) {
    StorageSetup setup;
    setup.scsiType = type;
    setup.device = std::move(device);
    return setup;
}

const DiscoveryCase kDiscoveryCases[] = {
    // Another vendor's USB device that answers INQUIRY with the maker's text.
    {"by_inquiry_alone", [](auto& m) { return std::vector<StorageSetup>{Foreign(Made(m))}; }, 0, true},
    // Neither test passes: passed over, and no vendor command reaches it.
    {"foreign_passed_over",
     [](auto& m) {
         return std::vector<StorageSetup>{Foreign(Made(m, "SanDisk  ")), Makers(Made(m))};
     },
     1, true},
    // The maker's CD-ROM comes first in sysfs; the disk is still taken.
    {"disk_before_cdrom",
     [](auto& m) {
         return std::vector<StorageSetup>{Makers(Made(m), 5), Makers(Made(m), 0)};
     },
     1, false},
    {"cdrom_alone", [](auto& m) { return std::vector<StorageSetup>{Makers(Made(m), 5)}; }, 0, false},
    // A SCSI disk without a scsi_generic node cannot be reached.
    {"no_generic_node",
     [](auto& m) {
         StorageSetup setup = Makers(Made(m));
         setup.hasGenericNode = false;
         return std::vector<StorageSetup>{setup};
     },
     -1, false},
    // A type the backend does not list (3, a processor) is never opened.
    {"other_scsi_type", [](auto& m) { return std::vector<StorageSetup>{Makers(Made(m), 3)}; }, -1, false},
};

class Discovery : public testing::TestWithParam<DiscoveryCase> {};

TEST_P(Discovery, TakesTheRightDevice) {
    const DiscoveryCase& c = GetParam();
    std::vector<std::shared_ptr<sim::SimStorageDevice>> made;
    const std::vector<StorageSetup> specs = c.devices(made);
    Testbed bed;
    for (const StorageSetup& setup : specs) bed.AddStorage(setup);
    Image raw(LIVESCAN_IMAGE_BYTES);
    const int init = Real().Init();
    if (c.taken < 0) {
        EXPECT_EQ(init, LIVESCAN_ERR_NO_DEVICE);
        for (const auto& device : made) EXPECT_TRUE(device->Requests().empty());
        return;
    }
    ASSERT_EQ(init, LIVESCAN_SUCCESS);
    ASSERT_EQ(Real().GetFPRawData(0, raw.data()), LIVESCAN_SUCCESS);
    Real().Close();
    for (std::size_t i = 0; i < made.size(); ++i) {
        EXPECT_EQ(made[i]->FramesServed(), static_cast<int>(i) == c.taken ? 1 : 0) << "device " << i;
        for (const sim::ScsiRecord& r : made[i]->Requests()) {
            if (static_cast<int>(i) != c.taken) {
                EXPECT_EQ(r.cdb[0], 0x12) << "only INQUIRY for a device passed over";
            }
        }
    }
    bool inquiry = false;
    for (const SgRecord& r : bed.SgRequests()) {
        if (r.opcode == 0x12) {
            inquiry = true;
            EXPECT_EQ(r.timeoutMs, 8000u);
            EXPECT_EQ(r.length, 36u);
        }
    }
    EXPECT_EQ(inquiry, c.inquirySent);
}

INSTANTIATE_TEST_SUITE_P(Cases, Discovery, testing::ValuesIn(kDiscoveryCases),
                         [](const testing::TestParamInfo<DiscoveryCase>& test) { return test.param.name; });

// --- the HID road ---

struct HidRoadCase {
    const char* name;
    std::uint16_t inputData;  // data bytes of a report
    std::uint16_t outputData;
    std::uint8_t reportId;
};

void PrintTo(const HidRoadCase& c, std::ostream* out) {
    *out << c.name;
}

class HidRoad : public testing::TestWithParam<HidRoadCase> {};

// Report lengths from the descriptor, the report-ID byte hidden or passed
// as the device frames it: the same bytes as on the simulated platform,
// whose devices hand reports over with it.
TEST_P(HidRoad, SameImagesAsTheSimulatedPlatform) {
    const HidRoadCase& c = GetParam();
    const std::uint16_t in = c.inputData + 1, out = c.outputData + 1;
    const sim::HidModel model =
        sim::HidFingerModel(sim::MakeParams(kSensor256x360, 256, 360, 500, 500), OneImpression(8));
    const Captured expected = ExpectedHid(model, in, out);
    Testbed bed;
    HidSetup setup;
    setup.descriptor = VendorDescriptor(c.inputData, c.outputData, c.reportId);
    setup.device = std::make_shared<sim::SimHidCaptureDevice>(model, in, out);
    setup.device->PutFinger();
    bed.AddHid(setup);
    ExpectSameCapture(Capture(Real()), expected);
    // Every report the device took was whole and began with report ID 0.
    for (const auto& report : setup.device->OutputReports()) {
        ASSERT_EQ(report.size(), out);
        EXPECT_EQ(report[0], 0);
    }
}

// A pty hands a reader at most 64 bytes a read, where a hidraw node hands
// a whole report of any length: the reports here are at most 64 bytes as
// the node carries them.
INSTANTIATE_TEST_SUITE_P(Descriptors, HidRoad,
                         testing::Values(HidRoadCase{"reports_64", 64, 64, 0},
                                         HidRoadCase{"reports_32_in_16_out", 32, 16, 0},
                                         HidRoadCase{"reports_8_in_48_out", 8, 48, 0},
                                         HidRoadCase{"reports_1", 1, 1, 0}, HidRoadCase{"numbered_63", 63, 63, 7}),
                         [](const testing::TestParamInfo<HidRoadCase>& test) { return test.param.name; });

// The HID device a descriptor cannot be taken from: refused before any
// report is written or read.
TEST(HidDescriptor, AMalformedOneIsRefusedAndNothingIsRead) {
    const std::vector<std::vector<std::uint8_t>> malformed = {
        {0x06, 0x00, 0xFF, 0xA1, 0x01, 0x75, 0x08, 0x95},        // an item cut off at the end
        {0x06, 0x00, 0xFF, 0xA1, 0x01, 0x85, 0x00, 0xC0},        // report ID 0
        {0x75, 0x08, 0x96, 0xFF, 0xFF, 0x81, 0x02},              // a count beyond the kernel's
        {0x06, 0x00, 0xFF, 0xA1, 0x01, 0x75, 0x08, 0x95, 0x40},  // a collection never closed
        {0x75, 0x08, 0x95, 0x01, 0x91, 0x02},                    // no input report: lengths 0 and 2
    };
    for (const auto& descriptor : malformed) {
        Testbed bed;
        HidSetup setup;
        setup.descriptor = descriptor;
        setup.device = std::make_shared<sim::SimHidCaptureDevice>(sim::StandardHidModel());
        bed.AddHid(setup);
        EXPECT_EQ(Real().Init(), LIVESCAN_ERR_NO_DEVICE);
        EXPECT_TRUE(setup.device->OutputReports().empty());
        EXPECT_EQ(setup.device->InputReportsRead(), 0u);
        Real().Close();
    }
}

// A maker's hidraw node that never answers: identification ends within the
// exchanges' own limits, and Init says there is no device.
TEST(HidSilence, ASilentDeviceEndsInitBounded) {
    Testbed bed;
    HidSetup setup;  // no device behind the node
    bed.AddHid(setup);
    EXPECT_EQ(Real().Init(), LIVESCAN_ERR_NO_DEVICE);
    Real().Close();
}

// The descriptors this process has open on a device node (under umockdev a
// node is a pty): the test bed's own threads open and close others of their
// own at any time.
int OpenNodeDescriptors() {
    int n = 0;
    if (DIR* fds = opendir("/proc/self/fd")) {
        while (const dirent* entry = readdir(fds)) {
            char target[256] = {};
            const std::string link = std::string("/proc/self/fd/") + entry->d_name;
            if (readlink(link.c_str(), target, sizeof target - 1) > 0 &&
                (std::strncmp(target, "/dev/pts/", 9) == 0 || std::strncmp(target, "/dev/hidraw", 11) == 0)) {
                ++n;
            }
        }
        closedir(fds);
    }
    return n;
}

// A host thread cancelled (pthread_cancel) while Init waits for a device
// that does not answer: the thread ends there and the process goes on (the
// library's catch-alls let glibc's unwinding through), nothing the Init had
// opened stays open, and another thread's Init finds the device once it
// answers.
TEST(HidSilence, AThreadCancelledInInitEndsThereAndLeavesNothingOpen) {
    Testbed bed;
    HidSetup setup;
    setup.device = std::make_shared<sim::SimHidCaptureDevice>(sim::StandardHidModel());
    setup.device->PutFinger();
    bed.AddHid(setup);
    Image bmp(LIVESCAN_BMP_BYTES);
    // A whole session first: the library's own lasting descriptors are open.
    ASSERT_EQ(Real().Init(), LIVESCAN_SUCCESS);
    ASSERT_EQ(Real().GetFPBmpData(0, bmp.data()), LIVESCAN_SUCCESS);
    Real().Close();
    constexpr int kCycles = 5;
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        setup.device->SetSilent(true);
        const int descriptors = OpenNodeDescriptors();
        struct Body {
            static void* Run(void*) {
                Real().Init();
                return nullptr;
            }
        };
        pthread_t thread;
        ASSERT_EQ(pthread_create(&thread, nullptr, Body::Run, nullptr), 0);
        // Inside the identification's wait for a reply (3 s).
        usleep(400 * 1000);
        pthread_cancel(thread);
        void* result = nullptr;
        ASSERT_EQ(pthread_join(thread, &result), 0);
        EXPECT_EQ(result, PTHREAD_CANCELED) << "cycle " << cycle;
        EXPECT_EQ(OpenNodeDescriptors(), descriptors) << "cycle " << cycle << ": the node opened by Init was closed";

        setup.device->SetSilent(false);
        ASSERT_EQ(Real().Init(), LIVESCAN_SUCCESS) << "cycle " << cycle;
        EXPECT_EQ(Real().GetFPBmpData(0, bmp.data()), LIVESCAN_SUCCESS) << "cycle " << cycle;
        Real().Close();
    }
}

// A device of another maker, even the first listed, is passed over.
TEST(HidForeign, AnotherMakersDeviceIsPassedOver) {
    Testbed bed;
    HidSetup foreign;
    foreign.vendor = 0x046D;
    foreign.product = 0xC077;
    foreign.device = std::make_shared<sim::SimHidCaptureDevice>(sim::StandardHidModel());
    bed.AddHid(foreign);
    HidSetup makers;
    makers.device = std::make_shared<sim::SimHidCaptureDevice>(sim::StandardHidModel());
    makers.device->PutFinger();
    bed.AddHid(makers);
    Image raw(LIVESCAN_IMAGE_BYTES);
    ASSERT_EQ(Real().Init(), LIVESCAN_SUCCESS);
    EXPECT_EQ(Real().GetFPRawData(0, raw.data()), LIVESCAN_SUCCESS);
    int finger = 0;
    EXPECT_EQ(Real().CheckFinger(0, &finger), LIVESCAN_SUCCESS);
    EXPECT_EQ(finger, 1);
    EXPECT_EQ(Real().SetBeep(0, 1), LIVESCAN_SUCCESS);
    Real().Close();
    EXPECT_TRUE(foreign.device->OutputReports().empty());
    EXPECT_EQ(makers.device->BeepsHeard(), std::vector<std::uint8_t>{1});
}

// --- unplugged in the middle of a frame ---

TEST(Unplug, StorageDeviceGoneMidFrame) {
    Testbed bed;
    StorageSetup setup;
    setup.device = std::make_shared<sim::SimStorageDevice>(NativeFinger());
    bed.AddStorage(setup);
    ASSERT_EQ(Real().Init(), LIVESCAN_SUCCESS);
    // The frame of 92160 bytes comes in two chunks: gone after the first.
    setup.device->UnplugAfter(1);
    Image bmp(LIVESCAN_BMP_BYTES);
    EXPECT_EQ(Real().GetFPBmpData(0, bmp.data()), LIVESCAN_ERR_NO_DEVICE);
    Real().Close();
    EXPECT_EQ(Real().Init(), LIVESCAN_ERR_NO_DEVICE) << "the device is no longer listed";
}

TEST(Unplug, HidDeviceGoneMidFrame) {
    Testbed bed;
    HidSetup setup;
    setup.device = std::make_shared<sim::SimHidCaptureDevice>(sim::StandardHidModel());
    setup.device->PutFinger();
    bed.AddHid(setup);
    ASSERT_EQ(Real().Init(), LIVESCAN_SUCCESS);
    setup.device->UnplugAfterReports(700);  // of the frame's 1441
    Image bmp(LIVESCAN_BMP_BYTES);
    EXPECT_EQ(Real().GetFPBmpData(0, bmp.data()), LIVESCAN_ERR_NO_DEVICE);
    Real().Close();
    EXPECT_EQ(Real().Init(), LIVESCAN_ERR_NO_DEVICE) << "the device is no longer listed";
}

// --- Close from another thread ends what the device holds ---

// A capture waits for a device that holds its command (the mass-storage
// form: a command already sent) or answers nothing (HID); Close from
// another thread ends it: the time from Close's call to the capture's
// return, over a number of tries.
struct StopRoadCase {
    const char* name;
    bool storage;
};

void PrintTo(const StopRoadCase& c, std::ostream* out) {
    *out << c.name;
}

class StopRoad : public testing::TestWithParam<StopRoadCase> {};

TEST_P(StopRoad, CloseFromAnotherThreadEndsTheCaptureAtOnce) {
    const bool storage = GetParam().storage;
    std::vector<double> took;
    for (int i = 0; i < 10; ++i) {
        Testbed bed;
        std::shared_ptr<sim::SimStorageDevice> disk;
        std::shared_ptr<sim::SimHidCaptureDevice> hid;
        if (storage) {
            StorageSetup setup;
            setup.device = disk = std::make_shared<sim::SimStorageDevice>(NativeFinger());
            bed.AddStorage(setup);
        } else {
            HidSetup setup;
            setup.device = hid = std::make_shared<sim::SimHidCaptureDevice>(sim::StandardHidModel());
            hid->PutFinger();
            bed.AddHid(setup);
        }
        ASSERT_EQ(Real().Init(), LIVESCAN_SUCCESS);
        const std::size_t initRequests = hid ? hid->Requests().size() : 0;
        if (storage) {
            disk->HoldCommands();
        } else {
            hid->SetSilent(true);
        }
        Image bmp(LIVESCAN_BMP_BYTES);
        std::atomic<bool> returned{false};
        auto capture = std::async(std::launch::async, [&] {
            Real().GetFPBmpData(0, bmp.data());
            returned = true;
            return std::chrono::steady_clock::now();
        });
        if (storage) {
            disk->WaitForHeldCommand();
        } else {
            // The capture's request went out and its answer is waited for.
            while (hid->Requests().size() <= initRequests) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2 + i % 5));
        EXPECT_FALSE(returned.load()) << "the capture waits for the device";
        const auto closing = std::chrono::steady_clock::now();
        auto close = std::async(std::launch::async, [] { return Real().Close(); });
        const bool ended = capture.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
        // Let a capture that did not end go, to fail the test rather than hang it.
        if (storage) disk->ReleaseCommands();
        if (!ended && hid) hid->SetSilent(false);
        close.get();
        ASSERT_TRUE(ended) << "the capture was still waiting for the device 5 s after Close";
        took.push_back(std::chrono::duration<double, std::milli>(capture.get() - closing).count());
    }
    std::sort(took.begin(), took.end());
    std::printf("[ stop to return ] %s road, Close to the capture's return: median %.2f ms, max %.2f ms over %zu\n",
                GetParam().name, took[took.size() / 2], took.back(), took.size());
    EXPECT_LT(took.back(), 1000.0);
}

INSTANTIATE_TEST_SUITE_P(Roads, StopRoad, testing::Values(StopRoadCase{"storage", true}, StopRoadCase{"hid", false}),
                         [](const testing::TestParamInfo<StopRoadCase>& test) { return test.param.name; });

}  // namespace
}  // namespace livescan::linux_test
