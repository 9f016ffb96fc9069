// Real bus time on the virtual clock: with it on, a capture takes as long as
// its transfers need on the bus (a HID report 1 ms; storage data at the
// high-speed bulk rate, the fraction of a millisecond carried over); with it
// off, the transfers take no time.
#include <cstdint>
#include <vector>

#include "livescan.h"
#include "sim/sim_hid_device.h"
#include "sim/sim_storage_device.h"
#include "sim_fixture.h"

namespace livescan {
namespace {

class BusTimeTest : public SimTest {
protected:
    std::vector<unsigned char> image = std::vector<unsigned char>(LIVESCAN_IMAGE_BYTES);

    // Virtual milliseconds one raw capture takes.
    std::uint32_t TimedCapture() {
        const std::uint32_t start = sim.Now();
        EXPECT_EQ(LIVESCAN_GetFPRawData(0, image.data()), 1);
        return sim.Now() - start;
    }
};

TEST_F(BusTimeTest, StorageDataTakesItsBytesAtTheHighSpeedBulkRateWithTheFractionCarried) {
    struct Case {
        std::vector<std::uint32_t> transfers;  // data bytes of each
        std::uint32_t ms;                      // the clock's advance after all
    };
    const Case cases[] = {
        {{53248000}, 1000},          // one second's worth
        {{53248}, 1},                // one millisecond: 13 x 512 bytes x 8 microframes
        {{53247}, 0},                // not yet a whole millisecond
        {{53247, 1}, 1},             // carried over to the next transfer
        {{26624, 26624, 26624}, 1},  // three halves
        {{65536, 26624}, 1},         // a 256 x 360 frame's two chunks: 1.73 ms
    };
    for (const Case& c : cases) {
        sim.Reset();
        sim.SetBusTime(true);
        for (std::uint32_t bytes : c.transfers) sim.ChargeStorageData(bytes);
        EXPECT_EQ(sim.Now() - 1000, c.ms) << c.transfers.size() << " transfers, the first of " << c.transfers[0];
    }
    sim.Reset();
    sim.ChargeStorageData(53248000);
    EXPECT_EQ(sim.Now(), 1000u) << "off by default";
}

TEST_F(BusTimeTest, AStorageCaptureTakesItsFramesBytesAtTheBulkRate) {
    auto device = sim::PlugStorageDevice(sim::ParamsModel(sim::MakeParams(kSensor256x360, 256, 360, 500, 500)));
    ASSERT_EQ(LIVESCAN_Init(), 1);
    EXPECT_EQ(TimedCapture(), 0u) << "no bus time without the option";

    sim.SetBusTime(true);
    device->ClearRequests();
    constexpr int kCaptures = 10;
    std::uint32_t took = 0;
    for (int i = 0; i < kCaptures; ++i) took += TimedCapture();
    std::uint64_t bytes = 0;
    for (const sim::ScsiRecord& r : device->Requests()) bytes += r.length;
    EXPECT_EQ(bytes, kCaptures * 92160u) << "a capture moves its frame and nothing else";
    // 921600 bytes take 17.3 ms: 17 with the fractions carried; 10 with each
    // capture's dropped, 30 with each chunk's rounded up.
    EXPECT_EQ(took, bytes * 1000 / sim::kStorageBusBytesPerSecond);
    EXPECT_EQ(took, 17u);
    LIVESCAN_Close();
}

TEST_F(BusTimeTest, AHidCaptureTakesAMillisecondForEveryReportInOrOut) {
    auto device = sim::PlugHidDevice(sim::StandardHidModel());
    ASSERT_EQ(LIVESCAN_Init(), 1);
    EXPECT_EQ(TimedCapture(), 0u) << "no bus time without the option";

    sim.SetBusTime(true);
    const std::size_t written = device->OutputReports().size();
    const std::uint64_t read = device->InputReportsRead();
    const std::uint32_t took = TimedCapture();
    const std::uint64_t reports = device->OutputReports().size() - written + device->InputReportsRead() - read;
    EXPECT_EQ(took, reports * sim::kHidReportBusMs);
    // The request, its reply and the frame's 92160 bytes in 64-byte reports.
    EXPECT_EQ(reports, 1u + 1u + 92160u / 64u);
    LIVESCAN_Close();
}

}  // namespace
}  // namespace livescan
