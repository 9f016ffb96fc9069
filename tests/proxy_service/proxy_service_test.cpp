// The proxy service's message handling (tools/proxy_service), over the
// simulated platform's devices as in its --simulate mode: framing, which
// paths it opens, which commands it forwards, and the bounds on every length.
#include <cstring>
#include <iterator>
#include <memory>
#include <utility>
#include <string>
#include <vector>

#include "device/proxy_protocol.h"
#include "sim/sim_storage_device.h"
#include "platform_gate.h"
#include "proxy_messages.h"
#include "proxy_session.h"
#include "sim_fixture.h"

namespace livescan {
namespace {

using namespace proxy;
using proxy_service::PlatformGate;
using proxy_service::ProxySession;
using proxy_service::RequestFramer;
using namespace proxy_messages;

TEST(ProxyServiceFraming, CutsTheStreamIntoWholeRequestsAndStopsOnNonsense) {
    const Bytes first = OpenRequest("abc");
    const Bytes second = Request(kKindClose, {});
    Bytes stream = first;
    stream.insert(stream.end(), second.begin(), second.end());

    RequestFramer framer;
    std::vector<Bytes> cut;
    Bytes request;
    for (std::uint8_t b : stream) {  // one byte at a time, as a pipe may deliver them
        // `Next` is asked after each byte until it has no more, so a request handed out before its
        // last byte arrived would also show as a wrong entry in `cut`.
        framer.Append(&b, 1);
        while (framer.Next(request) == RequestFramer::Step::Request) cut.push_back(request);
    }
    EXPECT_EQ(cut, (std::vector<Bytes>{first, second}));

    RequestFramer wrongMarker;
    const std::uint8_t at = '@';
    // One wrong byte is enough for the verdict; the framer doesn't wait for a whole header before
    // it looks at the marker.
    wrongMarker.Append(&at, 1);
    EXPECT_EQ(wrongMarker.Next(request), RequestFramer::Step::Malformed);

    // A payload that a client's message area could not have held.
    for (std::uint32_t payload : {kMaxPathBytes, kMaxPathBytes + 1, 0xFFFFFFFFu}) {
        RequestFramer framer2;
        Bytes header = Request(kKindOpen, {});
        // Just the header is sent, with its length field overwritten. At the largest length
        // allowed the framer waits for the payload; one more is refused from the header alone,
        // before any of the payload has come. 0xFFFFFFFF is there because adding the header's size
        // to it would wrap in 32 bits and look small.
        Put32(&header[kRequestPayloadLengthAt], payload);
        framer2.Append(header.data(), header.size());
        EXPECT_EQ(framer2.Next(request),
                  payload <= kMaxPathBytes ? RequestFramer::Step::NeedMore : RequestFramer::Step::Malformed)
            << payload;
    }
}

class ProxyServiceTest : public SimTest {
protected:
    // The order of the members matters: the session uses the gate and writes to `log`, so it is
    // declared last and destroyed first.
    PlatformGate gate{sim};
    std::vector<std::string> log;
    ProxySession session{gate, [this](proxy_service::LogKind, const std::string& line) { log.push_back(line); }};

    // Plugs a simulated disk in under `path`. The pointer returned is the same device the platform
    // hands out, so a test can unplug it, make it fail or read which commands reached it.
    std::shared_ptr<sim::SimStorageDevice> Add(const std::string& path, const UsbIdentity& usb,
                                               OpenStatus open = OpenStatus::Ok, bool maker = true) {
        auto device = std::make_shared<sim::SimStorageDevice>(
            sim::ParamsModel(sim::MakeParams(kSensor256x360, 256, 360, 500, 500)));
        // INQUIRY data carries the vendor's name in eight bytes from byte 8 on, followed by the
        // product's name. The nine letters overwrite the first and begin the second, so the device
        // no longer answers as the maker's.
        if (!maker) std::memcpy(&device->Model().inquiry[8], "OTHERDISK", 9);
        sim::StorageInterface entry;
        entry.path = path;
        entry.usb = usb;
        entry.openResult = open;
        entry.device = device;
        sim.AddStorage(InterfaceClass::Disk, entry);
        return device;
    }
};

// A device can qualify in two ways: by the USB identity the system reports or, failing that, by
// its answer to an INQUIRY. The devices here differ in which of these they meet and in whether
// they can be opened, and their request lists show afterwards how the decision was made.
TEST_F(ProxyServiceTest, OpensOnlyAPresentMakersDevice) {
    auto byVendor = Add("by-vendor", sim::MakersStorageUsb("1"));
    auto byInquiry = Add("by-inquiry", UsbIdentity{});
    auto foreign = Add("foreign", sim::UsbDevice(0x0781, 0x5567, "1"), OpenStatus::Ok, false);
    auto refused = Add("refused", sim::MakersStorageUsb("2"), OpenStatus::AccessDenied);
    auto gone = Add("unplugged", sim::MakersStorageUsb("3"));
    gone->Unplug();
    {
        sim::StorageInterface unreadable;
        unreadable.path = "unreadable";
        unreadable.usb = sim::MakersStorageUsb("4");
        unreadable.detailFails = true;  // never listed: discovery could not have named it
        unreadable.device = std::make_shared<sim::SimStorageDevice>();
        sim.AddStorage(InterfaceClass::Disk, unreadable);
    }

    struct Case {
        std::string path;
        bool opens;
    };
    // "BY-VENDOR" opens the same device as "by-vendor": paths are compared without regard to case.
    const Case cases[] = {
        {"by-vendor", true}, {"BY-VENDOR", true},  {"by-inquiry", true},  {"foreign", false},
        {"refused", false},  {"unplugged", false}, {"unreadable", false}, {"elsewhere", false},
    };
    for (const Case& c : cases) {
        // A session of its own for each case, since a session holds one device at a time. It ends
        // with the loop's turn and must close its device then, which the count of open handles
        // after the loop relies on.
        ProxySession fresh(gate);
        const Bytes reply = fresh.Handle(OpenRequest(c.path));
        EXPECT_EQ(c.opens ? Succeeded(reply, kKindOpen) : IsFailure(reply, kKindOpen), true) << c.path;
        EXPECT_EQ(fresh.HoldsDevice(), c.opens) << c.path;
    }
    // This device was opened twice, under both spellings, and still received no command.
    EXPECT_TRUE(byVendor->Requests().empty()) << "a USB vendor match needs no INQUIRY";
    // 0x12 is the operation code of INQUIRY. It was the one command sent to find out whose device
    // this is.
    ASSERT_EQ(byInquiry->Requests().size(), 1u);
    EXPECT_EQ(byInquiry->Requests()[0].cdb[0], 0x12);
    // The foreign device was asked once as well. Its USB identity doesn't settle the matter, so it
    // is opened for the INQUIRY and closed again when the answer is not the maker's.
    EXPECT_EQ(foreign->Requests().size(), 1u);
    EXPECT_EQ(sim.OpenHandles(), 0) << "every session closed its device, every refusal at once";
}

TEST_F(ProxyServiceTest, OneDevicePerConnectionAndAWellFormedPathOnly) {
    Add("dev", sim::MakersStorageUsb("1"));
    Add("other", sim::MakersStorageUsb("2"));
    // The path must be at least one character, followed by exactly one zero, which is the
    // payload's last byte. A zero inside would let the checked path and the opened path differ,
    // because a C string ends at the first one.
    const Bytes malformed[] = {
        Request(kKindOpen, {'d', 'e', 'v'}),        // no terminating zero
        Request(kKindOpen, {'d', 0, 'e', 'v', 0}),  // a zero inside
        Request(kKindOpen, {0}),                    // empty
        Request(kKindOpen, {}),
    };
    for (const Bytes& request : malformed) EXPECT_TRUE(IsFailure(session.Handle(request), kKindOpen));
    EXPECT_EQ(sim.OpenHandles(), 0);

    EXPECT_TRUE(Succeeded(session.Handle(OpenRequest("dev")), kKindOpen));
    // A second open is refused and doesn't replace the first device: one handle stays open. After
    // the close the same request succeeds, so it was the device already held that stood in the
    // way.
    EXPECT_TRUE(IsFailure(session.Handle(OpenRequest("other")), kKindOpen));
    EXPECT_EQ(sim.OpenHandles(), 1);
    EXPECT_TRUE(Succeeded(session.Handle(Request(kKindClose, {})), kKindClose));
    EXPECT_EQ(sim.OpenHandles(), 0);
    EXPECT_TRUE(Succeeded(session.Handle(OpenRequest("other")), kKindOpen));
    // `End` must release the device without a close request, or a client that vanishes would keep
    // it from others.
    session.End();  // the client went away
    EXPECT_EQ(sim.OpenHandles(), 0);
    EXPECT_FALSE(session.HoldsDevice());
}

TEST_F(ProxyServiceTest, ForwardsInquiryAndVendorBlocksWithTheirData) {
    auto device = Add("dev", sim::MakersStorageUsb("1"));
    // The session has to refuse this itself, since it has no device to pass the command to. It
    // must not show up in the device's requests counted further down either.
    ASSERT_TRUE(IsFailure(session.Handle(ExecRequest(1, {0x12, 0, 0, 0, 36}, 36)), kKindExecute))
        << "no device open yet";
    ASSERT_TRUE(Succeeded(session.Handle(OpenRequest("dev")), kKindOpen));

    // The arguments are the direction (1 for data from the device), the command block, the length
    // of the data area, the data sent along and the time limit in seconds.
    Bytes reply = session.Handle(ExecRequest(1, {0x12, 0, 0, 0, 36}, 36, {}, 8));
    ASSERT_TRUE(Succeeded(reply, kKindExecute));
    // The reply's header takes its first 12 bytes, and the device's data follows it unchanged.
    EXPECT_EQ(Bytes(reply.begin() + 12, reply.end()),
              Bytes(device->Model().inquiry.begin(), device->Model().inquiry.end()));

    // The second chunk of a 92160-byte frame holds 26624 bytes: asked for
    // 65536, the device moves those, and only they are carried back.
    reply = session.Handle(ExecRequest(1, {0xFF, 0x04, 0x01, 0x01}, 65536));
    ASSERT_TRUE(Succeeded(reply, kKindExecute));
    // The frame's 92160 bytes less the 65536 of its first chunk leave 26624. The reply is cut to
    // that length; padded to the 65536 asked for, it would hand the client bytes that never came
    // from the device.
    ASSERT_EQ(reply.size(), 12u + 26624u);
    EXPECT_EQ(Get32(&reply[kReplyDataLengthAt]), 26624u);
    const auto& frame = device->Model().frame[1];
    EXPECT_TRUE(std::equal(frame.begin() + 65536, frame.end(), reply.begin() + 12));

    // Direction 0 with no data at all: the command is complete in its block, and the reply is a
    // bare success.
    EXPECT_TRUE(Succeeded(session.Handle(ExecRequest(0, {0xFF, 0x08, 0x02}, 0)), kKindExecute));
    EXPECT_EQ(device->BeepsHeard(), Bytes{2});

    const auto received = device->Requests();
    // Three, although four were asked for: the one before the open never got here, and opening
    // sent nothing of its own because the USB identity was enough.
    ASSERT_EQ(received.size(), 3u);
    EXPECT_EQ(received[0].timeoutSeconds, 8u);
    EXPECT_EQ(received[1].length, 65536u);
    EXPECT_TRUE(received[1].dataIn);
    EXPECT_EQ(received[2].cdbLength, 10);
    EXPECT_FALSE(received[2].dataIn);
    // A vendor command is named by the second byte of its block, with 0x8000 added when data comes
    // in: 0xFF 0x04 reading becomes 0x8004 and 0xFF 0x08 without incoming data 0x0008. The
    // argument is the time covered, in milliseconds.
    EXPECT_EQ(session.Tally().Take(1500),
              "3 commands forwarded in 1.5 s (1 INQUIRY, 1 vendor 0x0008, 1 vendor 0x8004), longest time limit 3600 s");
    EXPECT_TRUE(session.Tally().Empty()) << "the counts start again";
    // Forwarded commands appear in the summary alone. A log line for each would drown everything
    // else while frames are being read.
    for (const std::string& line : log) EXPECT_EQ(line.find("command ff"), std::string::npos) << line;

    device->FailCode(0x04);
    EXPECT_TRUE(IsFailure(session.Handle(ExecRequest(1, {0xFF, 0x04}, 65536)), kKindExecute))
        << "a command the device fails is a failure reply";
}

// Whatever a client asks, a device is given at most the library's own
// longest time limits: a command that stalls holds its lane no longer.
TEST_F(ProxyServiceTest, TheServiceCapsEveryTimeLimit) {
    auto device = Add("dev", sim::MakersStorageUsb("1"));
    ASSERT_TRUE(Succeeded(session.Handle(OpenRequest("dev")), kKindOpen));
    // From here on the device's list holds just what the cases send, so entry i belongs to case i.
    device->ClearRequests();
    struct Case {
        Bytes block;
        std::uint32_t direction, length, asked, given;
    };
    // The limit depends on the command: 3600 s for vendor commands and 8 s for INQUIRY. A smaller
    // wish is kept as it is, so 2 stays 2 and 1 stays 1; 3601 and 9 are the first values to be
    // cut. 4294967295 is the largest the field can hold.
    const Case cases[] = {
        {{0xFF, 0x04}, 1, 65536, 4294967295u, 3600},
        {{0xFF, 0x04}, 1, 65536, 3601, 3600},
        {{0xFF, 0x04}, 1, 65536, 3600, 3600},
        {{0xFF, 0x08, 1}, 0, 0, 4294967295u, 3600},
        {{0xFF, 0x08, 1}, 0, 0, 2, 2},
        {{0x12, 0, 0, 0, 36}, 1, 36, 4294967295u, 8},
        {{0x12, 0, 0, 0, 36}, 1, 36, 9, 8},
        {{0x12, 0, 0, 0, 36}, 1, 36, 1, 1},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(Succeeded(session.Handle(ExecRequest(c.direction, c.block, c.length, {}, c.asked)), kKindExecute));
    }
    const auto received = device->Requests();
    // The loop below uses the same index for both lists, so they must be equally long before it
    // starts.
    ASSERT_EQ(received.size(), std::size(cases));
    for (std::size_t i = 0; i < received.size(); ++i) {
        EXPECT_EQ(received[i].timeoutSeconds, cases[i].given) << "asked " << cases[i].asked;
    }
    // The summary reports the limits given, not those asked for: 4294967295 was asked for three
    // times, and the longest is still 3600. A time span of 0 has to be accepted too.
    const std::string summary = session.Tally().Take(0);
    EXPECT_NE(summary.find("8 commands forwarded"), std::string::npos) << summary;
    EXPECT_NE(summary.find("longest time limit 3600 s"), std::string::npos) << summary;
}

// The log names commands by kind and counts them: however many there are,
// and however many kinds, a summary is one line of bounded length.
TEST(ProxyServiceTally, CountsEveryKindInOneLineOfBoundedLength) {
    proxy_service::CommandTally tally;
    EXPECT_TRUE(tally.Empty());
    const std::uint8_t inquiry[16] = {0x12, 0, 0, 0, 36};
    // However often one kind is counted, it takes up one entry in the line.
    for (int i = 0; i < 20000; ++i) tally.Add(inquiry, true, 8);
    EXPECT_EQ(tally.Take(12800), "20000 commands forwarded in 12.8 s (20000 INQUIRY), longest time limit 8 s");
    std::uint8_t vendor[16] = {0xFF};
    for (int code = 0; code < 256; ++code) {
        vendor[1] = static_cast<std::uint8_t>(code);
        // Code c is added c % 3 + 1 times. Over 256 codes that is 256 + 255 = 511 commands, the
        // number expected below, and the uneven counts make some kinds more frequent than others.
        for (int n = 0; n <= code % 3; ++n) tally.Add(vendor, code % 2 == 0, 3600);
    }
    const std::string line = tally.Take(60000);
    EXPECT_LT(line.size(), 400u) << line;
    EXPECT_EQ(line.find("511 commands forwarded in 60.0 s ("), 0u) << line;
    // There are 256 kinds, one for each code. Eight are named and the other 248 are summed up,
    // which is what keeps the line's length bounded.
    EXPECT_NE(line.find("of 248 other kinds"), std::string::npos) << line;
    // `vendor` still has the loop's last code, 255. This also shows that `Take` emptied the tally,
    // and that a single command is written in the singular.
    tally.Add(vendor, false, 0);
    EXPECT_EQ(tally.Take(100), "1 command forwarded in 0.1 s (1 vendor 0x00FF), longest time limit 0 s");
}

TEST_F(ProxyServiceTest, RefusesOtherCommandsAndLengthsBeyondTheMessages) {
    auto device = Add("dev", sim::MakersStorageUsb("1"));
    ASSERT_TRUE(Succeeded(session.Handle(OpenRequest("dev")), kKindOpen));
    // Removes whatever the opening may have sent, so that the empty list at the end speaks for
    // these cases alone.
    device->ClearRequests();

    Bytes execute = ExecRequest(1, {0xFF, 0x04}, 64);
    Put32(&execute[kRequestPayloadLengthAt], 27);  // says less than the header it carries
    Bytes inconsistent = ExecRequest(1, {0xFF, 0x04}, 64);
    // The length field still has the old value, so the message is now one byte shorter than it
    // claims. Going by the field would mean reading past the end.
    inconsistent.resize(inconsistent.size() - 1);  // one byte short of what it says
    struct Case {
        const char* name;
        Bytes request;
        std::uint8_t kind;
    };
    // Each case has one thing wrong with it. INQUIRY names its own length in bytes 3 and 4 of the
    // block: 0x01 0x00 asks for 256 bytes where the area has 36, so the block is checked against
    // the area as well as the area against its limit. The last column is the kind that the failure
    // reply must carry. It repeats the request's own, even if that is unknown or the marker is
    // wrong, so the client can match the reply to its request.
    const Case cases[] = {
        {"READ(10)", ExecRequest(1, {0x28, 0, 0, 0, 0, 0, 0, 0, 1}, 512), kKindExecute},
        {"WRITE(10)", ExecRequest(0, {0x2A, 0, 0, 0, 0, 0, 0, 0, 1}, 512, Bytes(512)), kKindExecute},
        {"TEST UNIT READY", ExecRequest(0, {0x00}, 0), kKindExecute},
        {"INQUIRY to the device", ExecRequest(0, {0x12, 0, 0, 0, 36}, 36, Bytes(36)), kKindExecute},
        {"INQUIRY asking more than its area", ExecRequest(1, {0x12, 0, 0, 0x01, 0x00}, 36), kKindExecute},
        {"INQUIRY without an area", ExecRequest(1, {0x12, 0, 0, 0, 0}, 0), kKindExecute},
        {"65537 data bytes", ExecRequest(1, {0xFF, 0x04}, 65537), kKindExecute},
        {"direction 2", ExecRequest(2, {0xFF, 0x04}, 64), kKindExecute},
        {"incoming command carrying data", ExecRequest(1, {0xFF, 0x04}, 4, Bytes(4)), kKindExecute},
        {"outgoing command missing its data", ExecRequest(0, {0xFF, 0x08}, 4), kKindExecute},
        {"execute header cut short", execute, kKindExecute},
        {"length field disagrees", inconsistent, kKindExecute},
        {"unknown kind", Request(35, {}), 35},
        {"request marker missing", Bytes{'@', kKindClose, 0, 0, 0, 0, 0, 0}, kKindClose},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(IsFailure(session.Handle(c.request), c.kind)) << c.name;
    }
    EXPECT_TRUE(device->Requests().empty()) << "nothing reached the device";
    // A refused command costs the client nothing but the command: the device stays open for the
    // next one.
    EXPECT_TRUE(session.HoldsDevice());
}

TEST_F(ProxyServiceTest, AClientsPathCannotBreakOrFloodTheLog) {
    std::vector<std::pair<proxy_service::LogKind, std::string>> lines;
    // Unlike the fixture's session, this one keeps the kind of each line. `lines` is declared
    // first because the session writes into it for as long as it lives.
    ProxySession logged(gate,
                        [&](proxy_service::LogKind kind, const std::string& line) { lines.emplace_back(kind, line); });
    // Written as it came, the line feed would end the log line, and the rest would read like a
    // genuine "opened" message. The line feed, 0x7F and 0xFF must therefore come out as \x0a, \x7f
    // and \xff, while the backslashes of an ordinary device path stay readable.
    EXPECT_TRUE(IsFailure(logged.Handle(OpenRequest("x\nopened \\\\?\\forged\x7f\xff")), kKindOpen));
    // A path this long is shortened in the log, and its full length is given instead so that the
    // line still tells what was sent.
    EXPECT_TRUE(IsFailure(logged.Handle(OpenRequest(std::string(60000, 'a'))), kKindOpen));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].second,
              "refused open x\\x0aopened \\\\?\\forged\\x7f\\xff: not a present disk or CD-ROM interface");
    EXPECT_LT(lines[1].second.size(), 400u);
    EXPECT_NE(lines[1].second.find("(60000 bytes)"), std::string::npos) << lines[1].second;
    for (const auto& [kind, line] : lines) EXPECT_EQ(kind, proxy_service::LogKind::Refusal) << line;
}

// Two things must hold for success: the system completed the request, and the device's SCSI status
// is 0. Looking at the first alone would take the data of a command that ended in CHECK CONDITION
// (0x02) or BUSY (0x08) for good.
TEST(ProxyServiceGate, ACommandSucceedsOnlyWithGoodStatusAndMovesWhatTheDeviceMoved) {
    struct Case {
        const char* name;
        bool completed;
        std::uint8_t status;
        std::uint32_t moved, asked;
        bool succeeds;
        std::uint32_t transferred;
    };
    // The number moved is reported as 0 for each failure, whatever the device claimed. For a
    // success it is limited to what was asked, 70000 becoming 65536, since the caller's buffer is
    // no larger than that.
    const Case cases[] = {
        {"a whole INQUIRY", true, 0x00, 36, 36, true, 36},
        {"a short chunk", true, 0x00, 20000, 65536, true, 20000},
        {"no data at all", true, 0x00, 0, 65536, true, 0},
        {"more than asked is never passed on", true, 0x00, 70000, 65536, true, 65536},
        {"a beep with CHECK CONDITION", true, 0x02, 0, 0, false, 0},
        {"a chunk with CHECK CONDITION", true, 0x02, 65536, 65536, false, 0},
        {"BUSY", true, 0x08, 0, 512, false, 0},
        {"the request itself failed", false, 0x00, 65536, 65536, false, 0},
    };
    for (const Case& c : cases) {
        proxy_service::PassThroughReport report;
        report.completed = c.completed;
        report.scsiStatus = c.status;
        report.dataTransferLength = c.moved;
        // A value that no case expects, so a failure path that forgets to set the result is
        // noticed.
        std::uint32_t transferred = 12345;
        EXPECT_EQ(proxy_service::CommandSucceeded(report, c.asked, transferred), c.succeeds) << c.name;
        EXPECT_EQ(transferred, c.transferred) << c.name;
    }
}

// A device whose every command ends as it is told to, for the session's
// side of a pass-through: what it answers is exactly what the device moved.
class ScriptedGate final : public proxy_service::DeviceGate {
public:
    // An open device reads both fields when a command runs, so a test can open first and decide
    // afterwards how the next command ends.
    bool succeeds = true;
    std::uint32_t moved = 0;

    // The one device listed has the maker's USB identity, so the session can accept it without
    // sending it a command.
    std::vector<proxy_service::Candidate> PresentDevices() override { return {{"dev", sim::MakersStorageUsb("1")}}; }
    std::unique_ptr<proxy_service::GateDevice> Open(const std::string&) override {
        return std::make_unique<Device>(*this);
    }

private:
    class Device final : public proxy_service::GateDevice {
    public:
        // Keeps a reference to the gate, so the gate has to outlive the session that holds the
        // device. The test below declares the gate first for that reason.
        explicit Device(ScriptedGate& gate) : gate_(gate) {}
        bool Execute(const ScsiRequest& request, std::uint32_t& transferred) override {
            auto* data = static_cast<std::uint8_t*>(request.data);
            // The whole area asked for is filled, however little is then reported as moved and
            // even if the command fails. A session that passed on more than `moved` would thus
            // deliver recognisable bytes. With a length of 0 the loop doesn't touch `data`.
            for (std::uint32_t i = 0; i < request.length; ++i) data[i] = static_cast<std::uint8_t>(i * 3 + 1);
            transferred = gate_.moved;
            return gate_.succeeds;
        }

    private:
        ScriptedGate& gate_;
    };
};

TEST(ProxyServiceReplies, CarryOnlyTheBytesTheDeviceMovedAndOnlyOnSuccess) {
    struct Case {
        const char* name;
        bool succeeds;
        std::uint32_t moved;
        std::uint32_t direction;
        std::uint32_t asked;
        bool replySucceeds;
        std::uint32_t replyBytes;
    };
    // `moved` and `asked` are set against each other on purpose. With 1000 of 65536 the reply must
    // carry 1000 bytes, and with 70000 claimed for an area of 64 it must carry 64. A failed chunk
    // claims all its 65536 bytes and must still give a failure reply.
    const Case cases[] = {
        {"a whole chunk", true, 65536, 1, 65536, true, 65536},
        {"a short chunk", true, 1000, 1, 65536, true, 1000},
        {"nothing moved", true, 0, 1, 65536, true, 0},
        {"a device that claims more than asked", true, 70000, 1, 64, true, 64},
        {"a failed chunk", false, 65536, 1, 65536, false, 0},
        {"a failed beep", false, 0, 0, 0, false, 0},
        {"a beep", true, 0, 0, 0, true, 0},
    };
    for (const Case& c : cases) {
        ScriptedGate gate;
        ProxySession session(gate);
        ASSERT_TRUE(Succeeded(session.Handle(OpenRequest("dev")), kKindOpen));
        // Set after the open, so that a case meant to fail fails in its command and not already in
        // opening the device.
        gate.succeeds = c.succeeds;
        gate.moved = c.moved;
        const Bytes block = c.direction == 1 ? Bytes{0xFF, 0x04, 0x01, 0x01} : Bytes{0xFF, 0x08, 0x02};
        const Bytes reply = session.Handle(ExecRequest(c.direction, block, c.asked));
        if (!c.replySucceeds) {
            EXPECT_TRUE(IsFailure(reply, kKindExecute)) << c.name;
            continue;
        }
        ASSERT_TRUE(Succeeded(reply, kKindExecute)) << c.name;
        // The length must be right before the loop reads that many bytes from the reply, so this
        // has to end the test if it isn't.
        ASSERT_EQ(Get32(&reply[kReplyDataLengthAt]), c.replyBytes) << c.name;
        for (std::uint32_t i = 0; i < c.replyBytes; ++i) {
            // The same formula as in the device's `Execute`: the bytes must start at the header's
            // end and be in order, beginning 1, 4, 7.
            ASSERT_EQ(reply[kReplyHeaderBytes + i], static_cast<std::uint8_t>(i * 3 + 1)) << c.name << " byte " << i;
        }
    }
}

}  // namespace
}  // namespace livescan
