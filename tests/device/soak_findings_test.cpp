// Peers that misbehave in ways the fuzz targets found: each case is one
// input that once made the library hand out an image from bytes it had not
// received, or read or write outside its buffers.
#include <vector>

#include "capture/capture_context.h"
#include "device/proxy_protocol.h"
#include "livescan.h"
#include "sim/sim_hid_device.h"
#include "sim/sim_proxy_service.h"
#include "sim_fixture.h"

namespace livescan {
namespace {

using Bytes = std::vector<std::uint8_t>;

class HostilePeerTest : public SimTest {
protected:
    Bytes Capture(int expected = 1) {
        Bytes bmp(LIVESCAN_BMP_BYTES, 0xCC);
        EXPECT_EQ(LIVESCAN_GetFPBmpData(0, bmp.data()), expected);
        return bmp;
    }
};

// A proxy reply that carried fewer frame bytes than the chunk asked for
// counted as a whole chunk: the image kept the previous frame's bytes where
// the missing ones belonged.
TEST_F(HostilePeerTest, AProxyReplyShorterThanItsFrameChunkIsNoImage) {
    const auto [device, service] = sim::PlugProxiedStorageDevice(sim::Fpc1011cModel(false));  // one 30400-byte chunk
    ASSERT_EQ(LIVESCAN_Init(), 1);
    device->SetFrame(sim::PatternFrame(30400, 9));
    const Bytes expected = Capture();
    device->SetFrame(sim::PatternFrame(30400, 11));
    ASSERT_NE(Capture(), expected);

    // Frame 9 again, but the next reply carries all of it but the last 5
    // bytes: behind them lie frame 11's.
    device->SetFrame(sim::PatternFrame(30400, 9));
    const int served = device->FramesServed();
    service->InjectFault(1, {sim::ReplyFault::Kind::DataLength, 30395});
    EXPECT_EQ(Capture(), expected) << "the short chunk was retried, not used";
    EXPECT_EQ(device->FramesServed(), served + 2);
}

// A storage device that came up while a HID capture retried was identified
// in the retry's reopening. When its record got as far as the record in
// force but the device was then passed over, the HID link went on with that
// record: the frame was read and fitted by the sizes of a device that was
// not in use, beyond the HID device's frame buffer. A HID retry now tries
// its own link again and looks at no storage device.
TEST_F(HostilePeerTest, AStorageDevicePassedOverDuringAHidCaptureLeavesTheHidRecordInForce) {
    // The device sends more than its record's frame; what does not fit is
    // dropped.
    sim::HidModel model = sim::MakeHidModel(sim::MakeParams(kSensorFpc1011c, 152, 200, 363, 363));
    model.frame = sim::PatternFrame(92160, 5);
    auto hid = sim::PlugHidDevice(model);
    ASSERT_EQ(LIVESCAN_Init(), 1);
    ASSERT_EQ(context().transport.load()->kind, TransportKind::Hid);
    const Bytes expected = Capture();

    // Valid, but larger than any frame the buffers can serve: identification
    // reads it and then fails.
    const DeviceParams huge = sim::MakeParams(kSensor256x360, 8192, 4096, 500, 500);
    auto storage = sim::PlugStorageDevice(sim::ParamsModel(sim::MakeParams(kSensor256x360, 256, 360, 500, 500)));
    storage->Model().bank[0] = huge;
    storage->Model().bank[1] = huge;
    int frames = 0;
    hid->OnRequest([&](const sim::HidRequestRecord& request) {
        if (request.command == 1) hid->SetFrameStatus(++frames == 1 ? -1 : 0);
    });
    EXPECT_EQ(Capture(), expected);
    EXPECT_EQ(context().deviceParams.imageSize, 30400u);
    EXPECT_EQ(context().link->transport->kind, TransportKind::Hid);
    EXPECT_EQ(frames, 2);
    EXPECT_TRUE(storage->Requests().empty()) << "a HID retry looks for no storage device";
}

}  // namespace
}  // namespace livescan
