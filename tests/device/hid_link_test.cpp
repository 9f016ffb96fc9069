// Finding and opening the HID device, and moving runs of bytes as reports.
#include <functional>
#include <string>

#include "capture/session.h"
#include "hid_fixture.h"

namespace livescan {
namespace {

using sim::HidInterface;
using sim::SimHidCaptureDevice;

class HidLinkTest : public HidTest {
protected:
    void Fresh() {
        ResetProcessState();
        sim.Reset();
        device.reset();
    }
};

TEST_F(HidLinkTest, RunsAreCutIntoWholeReportsWithTheLastOneZeroFilled) {
    struct Case {
        std::uint16_t outputLength;
        std::uint32_t run;
        std::size_t reports;
    };
    for (Case c : {Case{65, 64, 1}, Case{65, 65, 2}, Case{2, 64, 64}, Case{1025, 64, 1}, Case{9, 20, 3}}) {
        Fresh();
        HidLink* link = Open(sim::StandardHidModel(), 65, c.outputLength);
        ASSERT_NE(link, nullptr);
        const std::vector<std::uint8_t> run = Bytes(c.run, 0x30);
        ASSERT_EQ(WriteReports(link, run.data(), c.run), 1);

        const auto reports = device->OutputReports();
        ASSERT_EQ(reports.size(), c.reports) << "output length " << c.outputLength << ", run " << c.run;
        std::vector<std::uint8_t> carried;
        for (const auto& report : reports) {
            ASSERT_EQ(report.size(), c.outputLength);
            EXPECT_EQ(report[0], 0) << "report ID";
            carried.insert(carried.end(), report.begin() + 1, report.end());
        }
        EXPECT_EQ(std::vector<std::uint8_t>(carried.begin(), carried.begin() + c.run), run);
        EXPECT_EQ(std::vector<std::uint8_t>(carried.begin() + c.run, carried.end()),
                  std::vector<std::uint8_t>(carried.size() - c.run, 0));
    }
}

TEST_F(HidLinkTest, ReadingARunConsumesItWholeAndHandsOverWhatFits) {
    struct Case {
        std::uint16_t inputLength;
        std::uint32_t run;
        std::uint32_t capacity;
        std::uint64_t reports;
    };
    const Case cases[] = {
        {65, 100, 64, 2},  {65, 0, 64, 0}, {65, 100, 0, 2},        {65, 64, 64, 1},
        {65, 130, 200, 3}, {2, 5, 3, 5},   {1025, 2000, 92160, 2},
    };
    for (const Case& c : cases) {
        Fresh();
        HidLink* link = Open(sim::StandardHidModel(), c.inputLength, 65);
        ASSERT_NE(link, nullptr);
        const std::vector<std::uint8_t> run = Bytes(c.run, 0x40);
        device->SendUnprompted(run);
        // One more report behind the run: it must stay for the next read.
        device->SendUnprompted(Bytes(1, 0x77));
        const std::uint64_t before = device->InputReportsRead();

        const std::uint32_t fits = std::min(c.run, c.capacity);
        std::vector<std::uint8_t> destination(c.capacity + 8, 0xCC);
        std::uint32_t taken = 12345;
        ASSERT_EQ(ReadReports(link, c.run, destination.data(), c.capacity, &taken, kHidReplyMs), 1);
        EXPECT_EQ(device->InputReportsRead() - before, c.reports) << "run " << c.run << ", capacity " << c.capacity;
        EXPECT_EQ(taken, fits);
        EXPECT_EQ(std::vector<std::uint8_t>(destination.begin(), destination.begin() + fits),
                  std::vector<std::uint8_t>(run.begin(), run.begin() + fits));
        EXPECT_EQ(std::vector<std::uint8_t>(destination.begin() + fits, destination.end()),
                  std::vector<std::uint8_t>(destination.size() - fits, 0xCC));
        EXPECT_EQ(device->PendingInputReports(), 1u);
    }
}

TEST_F(HidLinkTest, CountsBeyondOneReportFailWithoutAnyTransfer) {
    HidLink* link = Open();
    ASSERT_NE(link, nullptr);
    const std::vector<std::uint8_t> data = Bytes(65);
    EXPECT_EQ(WriteReport(link, data.data(), 65), 0);
    EXPECT_EQ(WriteReport(link, data.data(), 0), 1);
    EXPECT_EQ(WriteReport(link, nullptr, 1), 0);
    EXPECT_EQ(WriteReport(nullptr, data.data(), 1), 0);
    EXPECT_TRUE(device->OutputReports().empty());

    device->SendUnprompted(Bytes(64));
    std::uint8_t buffer[65] = {};
    EXPECT_EQ(ReadReport(link, buffer, 65, kHidReplyMs), 0);
    EXPECT_EQ(ReadReport(link, buffer, 0, kHidReplyMs), 1);
    EXPECT_EQ(ReadReport(nullptr, buffer, 1, kHidReplyMs), 0);
    EXPECT_EQ(device->PendingInputReports(), 1u);
    EXPECT_EQ(ReadReport(link, nullptr, 64, kHidReplyMs), 1) << "no destination: the report is read and dropped";
    EXPECT_EQ(device->PendingInputReports(), 0u);
}

TEST_F(HidLinkTest, AFailedOrShortTransferFailsTheRunWhereItStops) {
    struct Case {
        const char* name;
        std::function<void(SimHidCaptureDevice&)> fault;
        bool write;
        std::size_t reportsMoved;  // written, or read into the destination
    };
    const Case cases[] = {
        {"first write fails", [](SimHidCaptureDevice& d) { d.FailWrite(1); }, true, 0},
        {"second write fails", [](SimHidCaptureDevice& d) { d.FailWrite(2); }, true, 1},
        {"second write short", [](SimHidCaptureDevice& d) { d.ShortWrite(2); }, true, 1},
        {"first read fails", [](SimHidCaptureDevice& d) { d.FailRead(1); }, false, 0},
        {"second read fails", [](SimHidCaptureDevice& d) { d.FailRead(2); }, false, 1},
        {"third read short", [](SimHidCaptureDevice& d) { d.ShortRead(3); }, false, 2},
    };
    for (const Case& c : cases) {
        Fresh();
        HidLink* link = Open();
        ASSERT_NE(link, nullptr);
        const std::vector<std::uint8_t> run = Bytes(150);
        c.fault(*device);
        if (c.write) {
            EXPECT_EQ(WriteReports(link, run.data(), 150), 0) << c.name;
            EXPECT_EQ(device->OutputReports().size(), c.reportsMoved) << c.name;
        } else {
            device->SendUnprompted(run);
            std::vector<std::uint8_t> destination(150);
            std::uint32_t taken = 0;
            EXPECT_EQ(ReadReports(link, 150, destination.data(), 150, &taken, kHidReplyMs), 0) << c.name;
            EXPECT_EQ(taken, 64 * c.reportsMoved) << c.name;
        }
    }
}

TEST_F(HidLinkTest, OpeningTakesTheFirstMatchingDeviceOnly) {
    auto maker = [] { return std::make_shared<SimHidCaptureDevice>(sim::StandardHidModel()); };
    auto add = [&](std::shared_ptr<SimHidCaptureDevice> d, const std::string& path,
                   std::function<void(HidInterface&)> tweak = {}) {
        HidInterface entry;
        entry.path = path;
        entry.vendorId = kHidVendorId;
        entry.productId = kHidProductId;
        entry.device = std::move(d);
        if (tweak) tweak(entry);
        sim.AddHid(std::move(entry));
    };
    struct Case {
        const char* name;
        // Adds the interfaces; `first` and `second` are the maker's devices
        // in list order.
        std::function<void(std::shared_ptr<SimHidCaptureDevice>, std::shared_ptr<SimHidCaptureDevice>)> setUp;
        int result;
        bool secondIdentified;
    };
    const Case cases[] = {
        {"the system's own HID devices come first",
         [&](auto, auto second) {
             sim::PlugForeignHidDevice("\\\\?\\hid#vid_845e&pid_0001#1", 0x845E, 0x0001);
             sim::PlugForeignHidDevice("\\\\?\\hid#vid_845e&pid_0002#1", 0x845E, 0x0002);
             add(second, "b");
         },
         1, true},
        {"another product of the maker is passed over",
         [&](auto first, auto second) {
             add(first, "a", [](HidInterface& e) { e.productId = 0x1303; });
             add(second, "b");
         },
         1, true},
        {"a path that cannot be opened is passed over",
         [&](auto first, auto second) {
             add(first, "a", [](HidInterface& e) { e.openResult = OpenStatus::AccessDenied; });
             add(second, "b");
         },
         1, true},
        {"a device without attributes is passed over",
         [&](auto first, auto second) {
             add(first, "a", [](HidInterface& e) { e.attributesFail = true; });
             add(second, "b");
         },
         1, true},
        {"the first match without capabilities ends the search",
         [&](auto first, auto second) {
             add(first, "a", [](HidInterface& e) { e.capsFail = true; });
             add(second, "b");
         },
         0, false},
        {"the first match with 1-byte input reports ends the search",
         [&](auto, auto second) {
             add(std::make_shared<SimHidCaptureDevice>(sim::StandardHidModel(), 1, 65), "a");
             add(second, "b");
         },
         0, false},
        {"the first match failing identification ends the search",
         [&](auto first, auto second) {
             first->SetSilent(true);
             add(first, "a");
             add(second, "b");
         },
         0, false},
        {"no list",
         [&](auto, auto second) {
             add(second, "b");
             sim.SetListFails(InterfaceClass::Hid, true);
         },
         0, false},
        {"nothing of the maker", [&](auto, auto) { sim::PlugForeignHidDevice("f", 0x845E, 1); }, 0, false},
    };
    for (const Case& c : cases) {
        Fresh();
        auto first = maker();
        auto second = maker();
        c.setUp(first, second);
        const std::int64_t allocations = sim.LiveAllocations();
        EXPECT_EQ(OpenHid(), c.result == 1) << c.name;
        EXPECT_EQ(!second->Requests().empty(), c.secondIdentified) << c.name;
        if (c.result == 1) {
            EXPECT_EQ(sim.OpenHandles(), 1) << c.name << ": every other handle is closed";
            EXPECT_NE(SessionHidLink(), nullptr);
        } else {
            EXPECT_EQ(sim.OpenHandles(), 0) << c.name;
            EXPECT_EQ(SessionHidLink(), nullptr) << c.name;
            EXPECT_EQ(sim.LiveAllocations(), allocations) << c.name;
        }
    }
}

TEST_F(HidLinkTest, NoMemoryForTheLinkOrItsReportsFailsTheOpenCleanly) {
    // Allocations in order: the link, its reports, then the raw frame buffer.
    for (int n : {1, 2, 3}) {
        Fresh();
        device = sim::PlugHidDevice(sim::StandardHidModel());
        const std::int64_t allocations = sim.LiveAllocations();
        sim.FailAllocation(n);
        EXPECT_FALSE(OpenHid()) << "allocation " << n;
        EXPECT_EQ(SessionHidLink(), nullptr);
        EXPECT_EQ(sim.OpenHandles(), 0);
        EXPECT_EQ(sim.LiveAllocations(), allocations) << "allocation " << n;
    }
}

TEST_F(HidLinkTest, ReopeningClosesTheOldLinkAndResetsTheSettingsWhateverTheOutcome) {
    ASSERT_NE(Open(), nullptr);
    HidLink* old = SessionHidLink();
    old->sequence = 9;
    context().brightness = 200;
    ASSERT_TRUE(OpenHid());
    EXPECT_EQ(sim.OpenHandles(), 1);
    EXPECT_EQ(context().brightness, 128);
    const auto requests = device->Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].sequence, 0) << "a new link starts its sequence at 0";
    EXPECT_EQ(SessionHidLink()->sequence, 2);

    device->SetSilent(true);
    context().contrast = 10;
    EXPECT_FALSE(OpenHid());
    EXPECT_EQ(context().contrast, 128);
    EXPECT_EQ(sim.OpenHandles(), 0);
}

TEST_F(HidLinkTest, CloseReleasesTheHandleAndTheLink) {
    const std::int64_t before = sim.LiveAllocations();
    ASSERT_NE(Open(), nullptr);
    // The link, its reports, the raw frame buffer and the 256 x 360 sensor's
    // smoothing area; the last two outlive the link.
    EXPECT_EQ(sim.LiveAllocations(), before + 4);
    CloseLinkAtOnce(context());
    EXPECT_EQ(SessionHidLink(), nullptr);
    EXPECT_EQ(sim.OpenHandles(), 0);
    EXPECT_EQ(sim.LiveAllocations(), before + 2);
    CloseLinkAtOnce(context());
}

}  // namespace
}  // namespace livescan
