// The HID command exchange, HID identification, and the beep and finger
// query over HID.
#include <cstring>
#include <functional>

#include "capture/capture_attempt.h"
#include "capture/session.h"
#include "device/hid_transport.h"
#include "hid_fixture.h"
#include "image/frame_ops.h"
#include "livescan.h"
#include "sim/sim_storage_device.h"

namespace livescan {
namespace {

using sim::HidReplyFault;
using sim::SimHidCaptureDevice;

class HidExchangeTest : public HidTest {
protected:
    void Fresh() {
        ResetProcessState();
        sim.Reset();
        device.reset();
    }
    // Command 1 into `frame` (capacity its size).
    static HidReply ReadFrame(HidLink* link, std::vector<std::uint8_t>& frame, std::uint32_t* taken) {
        HidRequest request = Command(kHidCmdFrame);
        request.bulkIn = frame.data();
        request.bulkInCapacity = static_cast<std::uint32_t>(frame.size());
        request.bulkInTaken = taken;
        return HidExchange(link, request);
    }
    // The HID transport's frame read into rawFrame, as a capture attempt asks for it.
    FrameRead ReadRawFrame() {
        const FrameRequest request{context().rawFrame, context().deviceParams.imageSize, context().paramBank};
        return HidTransport().readFrame(*SessionHidLink(), request);
    }
    FingerAnswer AskFinger() { return context().link->transport->askFinger(*context().link); }
};

TEST_F(HidExchangeTest, RequestFrameAndReplyDataAsOnTheWire) {
    HidLink* link = Open(sim::StandardHidModel(), 65, 9);
    ASSERT_NE(link, nullptr);
    const std::vector<std::uint8_t> request = Bytes(60, 0x10);
    const std::vector<std::uint8_t> bulkOut = Bytes(20, 0x80);
    std::uint8_t bulkIn[10];
    std::uint8_t replyData[60];
    std::memset(replyData, 0xCC, sizeof replyData);
    // Command 5 with every area given: request data cut to 52 bytes, the
    // bulk-out run in reports of its own, reply data cut to 52 bytes.
    HidRequest every = Command(kHidCmdDeviceInfo);
    every.data = request.data();
    every.dataLength = 60;
    every.replyData = replyData;
    every.replyCapacity = sizeof replyData;
    every.bulkOut = bulkOut.data();
    every.bulkOutLength = 20;
    every.bulkIn = bulkIn;
    every.bulkInCapacity = sizeof bulkIn;
    EXPECT_EQ(HidExchange(link, every), Answered(0));

    const auto requests = device->Requests();
    ASSERT_EQ(requests.size(), 1u);
    const sim::HidRequestRecord& r = requests[0];
    EXPECT_EQ(r.marker, '!');
    EXPECT_EQ(r.sequence, 2) << "identification sent 0 and 1";
    EXPECT_EQ(r.command, kHidCmdDeviceInfo);
    EXPECT_EQ(r.bulkInCapacity, 10u);
    EXPECT_EQ(r.bulkOutLength, 20u);
    EXPECT_EQ(std::vector<std::uint8_t>(r.data.begin(), r.data.end()),
              std::vector<std::uint8_t>(request.begin(), request.begin() + 52));
    EXPECT_EQ(r.bulkOut, bulkOut);
    // 64 bytes of frame in 8-byte payloads, then 20 bulk bytes starting afresh.
    EXPECT_EQ(device->OutputReports().size(), 8u + 3u);

    EXPECT_EQ(replyData[0], 51);
    EXPECT_EQ(std::memcmp(replyData + 1, "QMR528H", 7), 0);
    EXPECT_EQ(replyData[51], 0x5A);
    EXPECT_EQ(replyData[52], 0xCC) << "at most 52 bytes of reply data";
}

TEST_F(HidExchangeTest, AbsentAreasAreAnnouncedAsNone) {
    HidLink* link = Open();
    ASSERT_NE(link, nullptr);
    std::uint8_t area[8];
    // A length without data, and a destination without a capacity.
    HidRequest halves = Command(kHidCmdFinger);
    halves.dataLength = 5;
    halves.bulkOutLength = 30;
    halves.bulkIn = area;
    EXPECT_EQ(HidExchange(link, halves), Answered(-5));
    const auto r = device->Requests().at(0);
    EXPECT_EQ(r.bulkOutLength, 0u);
    EXPECT_EQ(r.bulkInCapacity, 0u);
    EXPECT_EQ(r.data, (std::array<std::uint8_t, 52>{}));
    EXPECT_EQ(HidExchange(nullptr, Command(kHidCmdFinger)), Status(HidExchangeStatus::NoLink));
}

TEST_F(HidExchangeTest, SequenceRunsFrom0To254AndSkips255) {
    HidLink* link = Open();
    ASSERT_NE(link, nullptr);
    link->sequence = 0;
    for (int i = 0; i < 256; ++i) {
        ASSERT_EQ(HidExchange(link, Command(kHidCmdFinger)), Answered(-5));
    }
    const auto requests = device->Requests();
    ASSERT_EQ(requests.size(), 256u);
    EXPECT_EQ(requests[0].sequence, 0);
    EXPECT_EQ(requests[254].sequence, 254);
    EXPECT_EQ(requests[255].sequence, 0);
    EXPECT_EQ(link->sequence, 1);

    // Refused exchanges send nothing and leave the sequence alone; the
    // refusal does not clear the flag of the exchange that holds it.
    link->busy.Lock();
    EXPECT_EQ(HidExchange(link, Command(kHidCmdFinger)), Status(HidExchangeStatus::Busy));
    EXPECT_EQ(link->busy.Owner(), sim.ThisThread());
    link->busy.Unlock();
    EXPECT_EQ(link->sequence, 1);
    EXPECT_EQ(device->Requests().size(), 256u);
}

TEST_F(HidExchangeTest, AReplyThatDoesNotAnswerTheRequestIsRefused) {
    for (HidReplyFault fault :
         {HidReplyFault::WrongSequence, HidReplyFault::WrongMarker, HidReplyFault::WrongCommand}) {
        Fresh();
        HidLink* link = Open();
        ASSERT_NE(link, nullptr);
        device->FaultReply(fault, kHidCmdFrame);
        std::vector<std::uint8_t> frame(92160, 0xCC);
        std::uint32_t taken = 77;
        EXPECT_EQ(ReadFrame(link, frame, &taken), Status(HidExchangeStatus::BadReply)) << static_cast<int>(fault);
        EXPECT_EQ(taken, 77u) << "no bulk data is read";
        EXPECT_EQ(frame[0], 0xCC);
        EXPECT_EQ(device->PendingInputReports(), 1440u);
        EXPECT_EQ(link->busy.Owner(), kNoThread);
        // The frame's reports are taken for the next reply.
        EXPECT_EQ(HidExchange(link, Command(kHidCmdFinger)), Status(HidExchangeStatus::BadReply));
    }
}

TEST_F(HidExchangeTest, TransferFailuresEndTheExchangeWithTheFlagCleared) {
    struct Case {
        const char* name;
        std::function<void(SimHidCaptureDevice&)> fault;
        std::uint32_t taken;  // frame bytes taken before the failure
    };
    const Case cases[] = {
        {"request frame write", [](SimHidCaptureDevice& d) { d.FailWrite(1); }, 0},
        {"request frame short write", [](SimHidCaptureDevice& d) { d.ShortWrite(1); }, 0},
        {"reply frame read", [](SimHidCaptureDevice& d) { d.FailRead(1); }, 0},
        {"reply frame short read", [](SimHidCaptureDevice& d) { d.ShortRead(1); }, 0},
        {"bulk-in read", [](SimHidCaptureDevice& d) { d.FailRead(1 + 101); }, 6400},
        {"bulk-in run shorter than announced", [](SimHidCaptureDevice& d) { d.MisstateBulk(-1000); }, 91200},
        {"unplugged mid-frame", [](SimHidCaptureDevice& d) { d.UnplugAfterReports(1 + 700); }, 44800},
        {"silent device", [](SimHidCaptureDevice& d) { d.SetSilent(true); }, 0},
    };
    for (const Case& c : cases) {
        Fresh();
        HidLink* link = Open();
        ASSERT_NE(link, nullptr);
        c.fault(*device);
        std::vector<std::uint8_t> frame(92160, 0xCC);
        std::uint32_t taken = 0;
        EXPECT_EQ(ReadFrame(link, frame, &taken), Status(HidExchangeStatus::IoFailed)) << c.name;
        EXPECT_EQ(taken, c.taken) << c.name;
        EXPECT_EQ(link->busy.Owner(), kNoThread) << c.name;
        EXPECT_EQ(link->sequence, 3) << c.name << ": the failed exchange still counts";
    }
}

TEST_F(HidExchangeTest, BulkInRunsAreConsumedWholeWhateverTheCapacity) {
    sim::HidModel model = sim::StandardHidModel();
    model.frame = sim::PatternFrame(100000, 3);
    HidLink* link = Open(model);
    ASSERT_NE(link, nullptr);

    std::vector<std::uint8_t> frame(92160);
    std::uint32_t taken = 0;
    EXPECT_EQ(ReadFrame(link, frame, &taken), Answered(0));
    EXPECT_EQ(taken, 92160u);
    EXPECT_TRUE(std::equal(frame.begin(), frame.end(), model.frame.begin()));
    EXPECT_EQ(device->PendingInputReports(), 0u);

    // No bulk-in area: capacity 0 announced, the run is dropped.
    HidRequest noArea = Command(kHidCmdFrame);
    noArea.bulkInTaken = &taken;
    EXPECT_EQ(HidExchange(link, noArea), Answered(0));
    EXPECT_EQ(device->Requests().back().bulkInCapacity, 0u);
    EXPECT_EQ(device->PendingInputReports(), 0u);
    EXPECT_EQ(taken, 0u) << "written when the reply announces bulk data";

    // No bulk data announced: the counter keeps its value.
    taken = 77;
    HidRequest finger = Command(kHidCmdFinger);
    finger.bulkIn = frame.data();
    finger.bulkInCapacity = 128;
    finger.bulkInTaken = &taken;
    EXPECT_EQ(HidExchange(link, finger), Answered(-5));
    EXPECT_EQ(taken, 77u);
}

TEST_F(HidExchangeTest, ABulkRunLongerThanAnnouncedDerailsTheNextExchange) {
    HidLink* link = Open();
    ASSERT_NE(link, nullptr);
    device->MisstateBulk(64);
    std::vector<std::uint8_t> frame(92160);
    std::uint32_t taken = 0;
    EXPECT_EQ(ReadFrame(link, frame, &taken), Answered(0));
    EXPECT_EQ(device->PendingInputReports(), 1u);
    EXPECT_EQ(HidExchange(link, Command(kHidCmdFinger)), Status(HidExchangeStatus::BadReply));
}

TEST_F(HidExchangeTest, DeviceStatusIsPassedOnUnchanged) {
    HidLink* link = Open();
    ASSERT_NE(link, nullptr);
    std::vector<std::uint8_t> frame(92160);
    for (std::int32_t status : {0, 7, -1, -15, 0x7FFFFFFF}) {
        device->SetFrameStatus(status);
        EXPECT_EQ(ReadFrame(link, frame, nullptr), Answered(status));
    }
}

TEST_F(HidExchangeTest, IdentificationTakesTheInformationBlockAndTheRecord) {
    sim::HidModel model = sim::StandardHidModel();
    for (std::size_t i = 0; i < model.info.size(); ++i) model.info[i] = static_cast<std::uint8_t>(0xA0 + i);
    std::uint8_t* info = context().DeviceInfo;
    std::memset(info + 64, 0x99, 64);
    context().paramBank = 1;
    device = sim::PlugHidDevice(model);
    ASSERT_TRUE(OpenHid());

    std::vector<std::uint8_t> expected(model.info.begin(), model.info.end());
    expected.resize(64, 0);
    EXPECT_EQ(std::vector<std::uint8_t>(info, info + 64), expected);
    EXPECT_EQ(std::vector<std::uint8_t>(info + 64, info + 128), std::vector<std::uint8_t>(64, 0x99));
    EXPECT_EQ(std::memcmp(&context().deviceParams, &model.params, sizeof(DeviceParams)), 0);
    EXPECT_EQ(context().paramBank, 0);
    EXPECT_EQ(context().rawFrameSize, 92160u);

    const auto requests = device->Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].command, kHidCmdDeviceInfo);
    EXPECT_EQ(requests[1].command, kHidCmdParams);
}

TEST_F(HidExchangeTest, ADeviceThatNeverAnswersLeavesZerosAndIsRefused) {
    for (bool garbage : {false, true}) {
        Fresh();
        std::uint8_t* info = context().DeviceInfo;
        std::memset(info, 0x55, 64);
        device = sim::PlugHidDevice(sim::StandardHidModel());
        if (garbage) {
            device->SetGarbage(true);
        } else {
            device->SetSilent(true);
        }
        EXPECT_FALSE(OpenHid());
        EXPECT_EQ(std::vector<std::uint8_t>(info, info + 64), std::vector<std::uint8_t>(64, 0));
        const DeviceParams zero{};
        EXPECT_EQ(std::memcmp(&context().deviceParams, &zero, sizeof zero), 0);
        EXPECT_EQ(context().rawFrame, nullptr);
    }
}

// The record comes unvalidated from the device: every record is either
// refused at identification or served within the buffers it sized. Run under
// AddressSanitizer, an accepted record that reads or writes past rawFrame or
// workBuffer fails here.
TEST_F(HidExchangeTest, AnyRecordIsRefusedOrServedWithinItsBuffers) {
    auto record = [](std::uint16_t kind, std::uint16_t w, std::uint16_t h, std::uint16_t dpi, std::uint32_t size,
                     bool flip = false) {
        DeviceParams p = sim::MakeParams(kind, w, h, dpi, dpi, flip);
        p.imageSize = size;
        return p;
    };
    struct Case {
        const char* name;
        DeviceParams params;
        bool accepted;
    };
    const Case cases[] = {
        {"256 x 360, the most one frame command carries", record(2, 256, 360, 500, 92160), true},
        {"one byte more than a frame command carries", record(2, 4, 23041, 500, 92164), false},
        {"the keystone sensor's 120800 bytes", record(1, 400, 302, 500, 120800), false},
        {"width x height above imageSize", record(2, 256, 360, 500, 92159), false},
        {"imageSize 0", record(2, 0, 0, 500, 0), false},
        {"height 0", record(2, 256, 0, 500, 1000), false},
        {"imageSize above width x height", record(2, 100, 100, 500, 12000), true},
        {"odd width, flipped, 0 dpi", record(7, 255, 361, 0, 255 * 361, true), true},
        {"152 x 200 at 363 dpi, flipped", record(5, 152, 200, 363, 30400, true), true},
        {"tall and narrow at 1 dpi: the 500-dpi frame passes 16 MiB", record(2, 1, 65535, 1, 65535), false},
        {"tall and narrow at 200 dpi", record(2, 1, 65535, 200, 65535), true},
        {"wide at 479 dpi", record(2, 65535, 1, 479, 65535), true},
        {"no magic, bits per pixel 0",
         [] {
             DeviceParams p{};
             p.width = 256;
             p.height = 360;
             p.xResolution = 500;
             p.imageSize = 92160;
             return p;
         }(),
         true},
    };
    for (const Case& c : cases) {
        Fresh();
        device = sim::PlugHidDevice(sim::MakeHidModel(c.params));
        ASSERT_EQ(OpenHid(), c.accepted) << c.name;
        if (!c.accepted) continue;
        UseTransport(TransportKind::Hid);
        std::vector<std::uint8_t> bmp(93238);
        EXPECT_EQ(CaptureAttempt(context(), bmp.data(), true), AttemptResult::Made) << c.name;
    }
}

TEST_F(HidExchangeTest, AFrameShorterThanTheRecordFailsTheRead) {
    HidLink* link = Open();
    ASSERT_NE(link, nullptr);
    ASSERT_EQ(ReadRawFrame(), FrameRead::Complete);
    EXPECT_EQ(std::memcmp(context().rawFrame, sim::StandardHidModel().frame.data(), 92160), 0);

    device->SetFrame(sim::PatternFrame(92159, 9));
    EXPECT_EQ(ReadRawFrame(), FrameRead::Incomplete);
    device->SetFrame({});
    EXPECT_EQ(ReadRawFrame(), FrameRead::Incomplete) << "no bulk data at all";
    device->SetFrame(sim::PatternFrame(92160, 9));
    device->SetFrameStatus(-3);
    EXPECT_EQ(ReadRawFrame(), FrameRead::Incomplete);
    device->SetFrameStatus(5);
    EXPECT_EQ(ReadRawFrame(), FrameRead::Complete);
    EXPECT_EQ(std::memcmp(context().rawFrame, sim::PatternFrame(92160, 9).data(), 92160), 0);
}

TEST_F(HidExchangeTest, FrameArrivesIntactAtEveryReportLength) {
    struct Case {
        std::uint16_t in, out;
        bool flip;
    };
    for (Case c : {Case{65, 65, false}, Case{2, 2, true}, Case{1025, 1025, false}, Case{17, 9, true}}) {
        Fresh();
        DeviceParams p = sim::MakeParams(2, 256, 360, 500, 500, c.flip);
        sim::HidModel model = sim::MakeHidModel(p, c.in);
        ASSERT_NE(Open(model, c.in, c.out), nullptr);
        ASSERT_EQ(ReadRawFrame(), FrameRead::Complete) << c.in;
        // As the device sends it: the rows are reversed on the way to the image.
        EXPECT_EQ(std::memcmp(context().rawFrame, model.frame.data(), model.frame.size()), 0) << c.in;
        // Two identification replies, the frame's reply and the frame.
        const std::uint64_t payload = c.in - 1u;
        EXPECT_EQ(device->InputReportsRead(), 3 * ((64 + payload - 1) / payload) + (92160 + payload - 1) / payload);
    }
}

TEST_F(HidExchangeTest, BeepSendsTheValueAndOnlyStatus0Succeeds) {
    ASSERT_NE(Open(), nullptr);
    DeviceLink& links = *context().link;
    EXPECT_EQ(HidTransport().beep(links, 0x102), BeepResult::Sounded);
    const auto r = device->Requests().at(0);
    EXPECT_EQ(r.command, kHidCmdBeep);
    EXPECT_EQ((std::vector<std::uint8_t>(r.data.begin(), r.data.begin() + 4)), (std::vector<std::uint8_t>{2, 0, 0, 0}));
    EXPECT_EQ(r.bulkInCapacity, 128u);
    device->SetBeepStatus(1);
    EXPECT_EQ(HidTransport().beep(links, 1), BeepResult::Failed);
    device->FailWrite(1);
    EXPECT_EQ(HidTransport().beep(links, 1), BeepResult::Failed);
    EXPECT_EQ(device->BeepsHeard(), (std::vector<std::uint8_t>{2, 1}));
    CloseLinkAtOnce(context());
    UseTransport(TransportKind::Hid);
    EXPECT_EQ(LIVESCAN_SetBeep(0, 1), -4);
    int state = 42;
    EXPECT_EQ(LIVESCAN_CheckFinger(0, &state), -9);
    EXPECT_EQ(state, 42);
}

TEST_F(HidExchangeTest, FingerQueryReportsTheFinger) {
    ASSERT_NE(Open(), nullptr);
    EXPECT_EQ(AskFinger(), FingerAnswer::Absent);
    device->PutFinger();
    EXPECT_EQ(AskFinger(), FingerAnswer::Present);
    EXPECT_EQ(device->Requests().at(0).bulkInCapacity, 128u);
    device->LiftFinger();
    EXPECT_EQ(AskFinger(), FingerAnswer::Absent);
}

TEST_F(HidExchangeTest, FingerQueryWithOnlyAStorageDeviceSendsNothing) {
    sim::PlugStorageDevice(sim::ParamsModel(sim::MakeParams(2, 256, 360, 500, 500)));
    device = sim::PlugHidDevice(sim::StandardHidModel());
    ASSERT_EQ(LIVESCAN_Init(), 1);
    ASSERT_EQ(context().transport.load()->kind, TransportKind::Storage);
    EXPECT_EQ(AskFinger(), FingerAnswer::NoAnswer) << "the mass-storage form has no finger sensor";
    int state = 42;
    EXPECT_EQ(LIVESCAN_CheckFinger(0, &state), 1);
    EXPECT_EQ(state, 42);
    EXPECT_TRUE(device->Requests().empty());
}

}  // namespace
}  // namespace livescan
