// The library's side of the proxy pipe against the simulated proxy service:
// the request bytes as the service receives them, replies in pieces, and
// every kind of bad reply.
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "device/proxy_client.h"
#include "device/storage_link.h"
#include "device/vendor_command.h"
#include "sim/sim_proxy_service.h"
#include "sim_fixture.h"

namespace livescan {
namespace {

using Bytes = std::vector<std::uint8_t>;
using sim::ReplyFault;
using Fault = sim::ReplyFault::Kind;

const std::string kPath = "\\\\?\\usbstor#disk&ven_brennova#0001#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";

Bytes Hex(std::initializer_list<int> bytes) {
    Bytes out;
    for (int b : bytes) out.push_back(static_cast<std::uint8_t>(b));
    return out;
}

class ProxyClientTest : public SimTest {
protected:
    std::shared_ptr<sim::SimStorageDevice> device;
    std::shared_ptr<sim::SimProxyService> service;
    std::vector<StorageLink*> links;

    void SetUp() override {
        SimTest::SetUp();
        const auto proxied =
            sim::PlugProxiedStorageDevice(sim::ParamsModel(sim::MakeParams(kSensor256x360, 256, 360, 500, 500)), kPath);
        device = proxied.device;
        service = proxied.service;
    }
    void TearDown() override {
        for (StorageLink* l : links) ReleaseStorageLink(l);
        SimTest::TearDown();
    }

    StorageLink* Open() {
        StorageLink* link = OpenStorageLink(kPath.c_str());
        if (link != nullptr) links.push_back(link);
        return link;
    }
    Bytes LastRequest() const {
        const auto requests = service->Requests();
        return requests.empty() ? Bytes{} : requests.back().bytes;
    }
    static int Inquiry(StorageLink* link, Bytes& answer, std::uint32_t timeoutSeconds = kInquiryTimeoutSeconds) {
        std::uint8_t block[16] = {0x12, 0, 0, 0, 36};
        return ExecuteScsi(link, 1, block, answer.data(), static_cast<std::uint32_t>(answer.size()), timeoutSeconds);
    }
    Bytes InquiryAnswer() const { return Bytes(device->Model().inquiry.begin(), device->Model().inquiry.end()); }
};

TEST_F(ProxyClientTest, RequestsAsTheServiceReceivesThem) {
    StorageLink* link = Open();
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->viaProxy, 1);

    // Open: the header with payloadLength n + 1, the path, a zero byte.
    Bytes open = Hex({0x7E, 0x20, 0, 0, static_cast<int>(kPath.size() + 1), 0, 0, 0});
    open.insert(open.end(), kPath.begin(), kPath.end());
    open.push_back(0);
    ASSERT_EQ(service->Requests().size(), 1u);
    EXPECT_EQ(service->Requests()[0].bytes, open);
    EXPECT_EQ(open.size(), kPath.size() + 9);

    // The INQUIRY of discovery: 36 bytes, direction 1, 36 bytes, 8 seconds.
    device->ClearRequests();
    EXPECT_TRUE(CheckInquiryVendor(link));
    EXPECT_EQ(LastRequest(), Hex({0x7E, 0x21, 0, 0, 28, 0, 0, 0, 1, 0, 0,  0, 0x12, 0, 0, 0, 0x24, 0,
                                  0,    0,    0, 0, 0,  0, 0, 0, 0, 0, 36, 0, 0,    0, 8, 0, 0,    0}));

    // A whole 65536-byte chunk: a 36-byte request, 65548 bytes of reply.
    Bytes chunk(65536);
    EXPECT_EQ(SendVendorCommand(link, kCmdFrameChunk, 0x0001, chunk.data(), 65536), 1);
    EXPECT_EQ(LastRequest(), Hex({0x7E, 0x21, 0, 0, 28, 0, 0, 0, 1, 0, 0, 0, 0xFF, 0x04, 0x01, 0,    0, 0,
                                  0,    0,    0, 0, 0,  0, 0, 0, 0, 0, 0, 0, 1,    0,    0x10, 0x0E, 0, 0}));
    const auto& frame = device->Model().frame[1];
    EXPECT_TRUE(std::equal(chunk.begin(), chunk.end(), frame.begin()));

    // A command to the device without data, and one with data behind the header.
    EXPECT_EQ(SendVendorCommand(link, kCmdBeep, 2, nullptr, 0), 1);
    EXPECT_EQ(LastRequest(), Hex({0x7E, 0x21, 0, 0, 28, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0x08, 0x02, 0,    0, 0,
                                  0,    0,    0, 0, 0,  0, 0, 0, 0, 0, 0, 0, 0,    0,    0x10, 0x0E, 0, 0}));
    Bytes out = sim::PatternFrame(300, 7);
    std::uint8_t block[16] = {0xFF, 0x08, 0x01};
    EXPECT_EQ(ExecuteScsi(link, 0, block, out.data(), 300, 3600), 0) << "the device refuses a beep with data";
    EXPECT_EQ(LastRequest().size(), 8u + 28u + 300u);
    EXPECT_TRUE(std::equal(out.begin(), out.end(), LastRequest().begin() + 36));

    // The device received exactly what a direct link hands the pass-through.
    const auto received = device->Requests();
    ASSERT_EQ(received.size(), 4u);
    EXPECT_EQ(received[0].cdb[0], 0x12);
    EXPECT_EQ(received[0].timeoutSeconds, 8u);
    EXPECT_EQ(received[1].length, 65536u);
    EXPECT_TRUE(received[1].dataIn);
    EXPECT_EQ(received[1].timeoutSeconds, 3600u);
    EXPECT_EQ(device->BeepsHeard(), Bytes{2});
    EXPECT_EQ(received[3].dataOut, out);
    for (const auto& r : received) EXPECT_EQ(r.cdbLength, 10);

    // Close: exactly 7E 22 00 00 00 00 00 00, and the pipe is closed.
    links.clear();
    EXPECT_EQ(ReleaseStorageLink(link), 1);
    EXPECT_EQ(LastRequest(), Hex({0x7E, 0x22, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(service->LiveConnections(), 0);
    EXPECT_EQ(sim.OpenHandles(), 0);
}

TEST_F(ProxyClientTest, RepliesInPiecesArriveWhole) {
    StorageLink* link = Open();
    ASSERT_NE(link, nullptr);
    const auto& frame = device->Model().frame[0];
    const std::vector<std::vector<std::uint32_t>> patterns = {
        {12, 65536},  // the header, then the data
        {5, 4, 3},    // the header itself split, then 3 bytes at a time
        {1},
        {65547},  // the last byte alone
    };
    const std::uint32_t start = sim.Now();
    for (const auto& pieces : patterns) {
        SCOPED_TRACE(pieces.size() == 1 ? pieces[0] : pieces[1]);
        service->SetPieces(pieces);
        Bytes chunk(65536, 0xEE);
        ASSERT_EQ(SendVendorCommand(link, kCmdFrameChunk, 0, chunk.data(), 65536), 1);
        EXPECT_TRUE(std::equal(chunk.begin(), chunk.end(), frame.begin()));
        Bytes answer(36);
        ASSERT_EQ(Inquiry(link, answer), 1);
        EXPECT_EQ(answer, InquiryAnswer());
    }
    EXPECT_EQ(sim.Now(), start) << "no read waited for its limit";
}

struct ReplyCase {
    const char* name;
    ReplyFault fault;
    int result;
    std::uint32_t copied;    // bytes of the device's answer that land in the area
    std::uint32_t waitedMs;  // virtual time the exchange waited
    bool lost;               // the pipe is closed: nothing more can be said on it
};

TEST_F(ProxyClientTest, BadRepliesFailAndGoodOnesCopyOnlyWhatCameAndFits) {
    const ReplyCase cases[] = {
        {"12-byte success", {Fault::DataLength, 0}, 1, 0, 0, false},
        {"less data than asked", {Fault::DataLength, 10}, 1, 10, 0, false},
        {"more data than asked", {Fault::DataLength, 100}, 1, 36, 0, false},
        {"65536 data bytes", {Fault::DataLength, 65536}, 1, 36, 0, false},
        {"65537 data bytes", {Fault::DataLength, 65537}, 0, 0, 0, true},
        {"status 1", {Fault::Status, 1}, 0, 0, 0, false},
        {"status 0x80000000", {Fault::Status, 0x80000000u}, 0, 0, 0, false},
        {"wrong marker", {Fault::Marker, '~'}, 0, 0, 0, true},
        {"wrong kind, status 0", {Fault::WrongKind, proxy::kKindOpen}, 0, 0, 0, true},
        {"11 bytes, then nothing", {Fault::Stall, 11}, 0, 0, 5000, true},
        {"header and part of the data, then nothing", {Fault::Stall, 20}, 0, 0, 5000, true},
        {"nothing at all", {Fault::Stall, 0}, 0, 0, 8000 + 5000, true},
        {"service gone before the reply", {Fault::DropConnection, 0}, 0, 0, 0, true},
        {"service gone within the header", {Fault::DropConnection, 7}, 0, 0, 0, true},
        {"service gone within the data", {Fault::DropConnection, 30}, 0, 0, 0, true},
    };
    const Bytes inquiry = InquiryAnswer();
    for (const ReplyCase& c : cases) {
        SCOPED_TRACE(c.name);
        StorageLink* link = Open();
        ASSERT_NE(link, nullptr);
        service->InjectFault(1, c.fault);
        Bytes answer(36, 0xEE);
        const std::uint32_t start = sim.Now();
        EXPECT_EQ(Inquiry(link, answer), c.result);
        EXPECT_EQ(sim.Now() - start, c.waitedMs);
        for (std::uint32_t i = 0; i < 36; ++i) {
            ASSERT_EQ(answer[i], i < c.copied ? inquiry[i] : 0xEE) << "byte " << i;
        }
        EXPECT_EQ(link->handle == kInvalidHandle, c.lost);
        if (c.lost) {
            const std::size_t requests = service->Requests().size();
            EXPECT_EQ(Inquiry(link, answer), 0);
            EXPECT_EQ(service->Requests().size(), requests) << "nothing more is sent on a lost link";
            EXPECT_EQ(ReleaseStorageLink(link), 1) << "and no close request";
            links.erase(std::find(links.begin(), links.end(), link));
        }
    }
}

TEST_F(ProxyClientTest, ARefusalReadInPiecesLeavesTheLinkInStep) {
    StorageLink* link = Open();
    ASSERT_NE(link, nullptr);
    service->SetPieces({5, 4});
    service->InjectFault(1, {Fault::Status, 7});
    Bytes chunk(65536);
    EXPECT_EQ(SendVendorCommand(link, kCmdFrameChunk, 0, chunk.data(), 65536), 0);
    Bytes answer(36);
    ASSERT_EQ(Inquiry(link, answer), 1);
    EXPECT_EQ(answer, InquiryAnswer());
}

TEST_F(ProxyClientTest, TheRestOfABegunReplyIsAwaitedNoLongerThanTheCommandsOwnLimit) {
    for (std::uint32_t seconds : {1u, 4u, 5u, 3600u}) {
        StorageLink* link = Open();
        ASSERT_NE(link, nullptr);
        service->InjectFault(1, {Fault::Stall, 12});
        Bytes answer(36);
        const std::uint32_t start = sim.Now();
        EXPECT_EQ(Inquiry(link, answer, seconds), 0);
        EXPECT_EQ(sim.Now() - start, std::min(seconds * 1000u, 5000u)) << seconds;
    }
}

TEST_F(ProxyClientTest, OpeningFailsWithNothingLeftOpen) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        bool connected;  // a connection reached the service
    };
    const Case cases[] = {
        {"no pipe", [&] { service->Stop(); }, false},
        {"no free instance", [&] { service->SetBusy(true); }, false},
        {"the pipe cannot be opened", [&] { service->SetRefuseConnections(true); }, false},
        {"the service refuses the path",
         [&] {
             service->InjectFault(1, {Fault::Status, 1});
         },
         true},
        {"the service answers for another kind",
         [&] {
             service->InjectFault(1, {Fault::WrongKind, 33});
         },
         true},
        {"the service is gone before it answers",
         [&] {
             service->InjectFault(1, {Fault::DropConnection, 0});
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim.Reset();
        SetUp();
        const std::int64_t allocations = sim.LiveAllocations();
        c.arrange();
        EXPECT_EQ(OpenStorageLink(kPath.c_str()), nullptr);
        EXPECT_EQ(sim.OpenHandles(), 0);
        EXPECT_EQ(sim.LiveAllocations(), allocations);
        EXPECT_EQ(service->Connections(), c.connected ? 1 : 0);
        EXPECT_EQ(service->LiveConnections(), 0);
    }
}

// A process that took the pipe's name and speaks the protocol in full (a
// squatter, or a copy of the service in a console) is told nothing, not even
// the path; only the installed service, or the program the administrator's
// setting names, is spoken to.
TEST_F(ProxyClientTest, OnlyTheProxyServiceIsSpokenTo) {
    using Role = sim::SimProxyService::Role;
    struct Case {
        const char* name;
        Role role;
        std::uint32_t serviceProcess;  // what the service manager reports running
        std::string setting;           // TrustedPipeServer
        bool trusted;
        const char* why;  // in the refusal
    };
    const std::string other = sim::SimProxyService::kOtherProgram;
    std::string otherInCapitals = other;
    for (char& c : otherInCapitals) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    const Case cases[] = {
        {"the installed service", Role::InstalledService, sim::SimProxyService::kServiceProcess, "", true, ""},
        {"another process, the service not running", Role::OtherProcess, 0, "", false,
         "process 4242 (C:\\Users\\Public\\proxy_service.exe) serves it; the proxy service is not running"},
        {"another process beside the running service", Role::OtherProcess, sim::SimProxyService::kServiceProcess, "",
         false, "the proxy service is process 700"},
        {"another process, the setting naming another program", Role::OtherProcess, 0,
         sim::SimProxyService::kServiceProgram, false, "not the one TrustedPipeServer names"},
        {"the program the setting names", Role::OtherProcess, 0, other, true, ""},
        {"the program the setting names, in other case", Role::OtherProcess, 0, otherInCapitals, true, ""},
        {"a setting that names the program's folder only", Role::OtherProcess, 0, "C:\\Users\\Public\\", false,
         "TrustedPipeServer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim.Reset();
        SetUp();
        service->Stop();
        service = sim::SimProxyService::Start(kProxyPipeName, c.role);
        sim.SetInstalledProxyService(c.serviceProcess);
        sim.SetTrustedPipeServer(c.setting);
        const std::int64_t allocations = sim.LiveAllocations();
        for (int attempt = 0; attempt < 3; ++attempt) {
            StorageLink* link = Open();
            EXPECT_EQ(link != nullptr, c.trusted);
        }
        if (c.trusted) {
            EXPECT_EQ(service->Requests().size(), 3u) << "each link's open request";
            EXPECT_EQ(sim.PipeRefusalsTold(), 0);
            continue;
        }
        EXPECT_TRUE(service->Requests().empty()) << "nothing was sent";
        EXPECT_EQ(service->Connections(), 3);
        EXPECT_EQ(service->LiveConnections(), 0) << "each pipe was closed at once";
        EXPECT_EQ(sim.OpenHandles(), 0);
        EXPECT_EQ(sim.LiveAllocations(), allocations);
        EXPECT_EQ(sim.PipeRefusalsTold(), 1) << "told once, however often the library tries";
        EXPECT_NE(sim.LastPipeRefusal().find(c.why), std::string::npos) << sim.LastPipeRefusal();
    }
}

TEST_F(ProxyClientTest, APathTheMessageAreaCannotCarryIsRefusedUnsent) {
    StorageLink link;
    link.viaProxy = 1;
    EXPECT_EQ(ProxyOpen(&link, ""), 0);
    EXPECT_EQ(ProxyOpen(&link, nullptr), 0);
    EXPECT_EQ(ProxyOpen(nullptr, kPath.c_str()), 0);
    const std::string tooLong(proxy::kMaxPathBytes, 'p');  // no room for its zero
    EXPECT_EQ(ProxyOpen(&link, tooLong.c_str()), 0);
    EXPECT_EQ(service->Connections(), 0);

    // The longest that fits goes out whole, filling the area.
    const std::string longest(proxy::kMaxPathBytes - 1, 'p');
    EXPECT_EQ(ProxyOpen(&link, longest.c_str()), 0) << "no such device at the service";
    ASSERT_EQ(service->Requests().size(), 1u);
    EXPECT_EQ(service->Requests()[0].bytes.size(), kProxyMessageBytes);
    EXPECT_EQ(link.handle, kInvalidHandle);
    EXPECT_EQ(sim.OpenHandles(), 0);
}

TEST_F(ProxyClientTest, CloseWithoutAConnectionSendsNothingAndAnUnconfirmedCloseStillClosesThePipe) {
    StorageLink unconnected;
    unconnected.viaProxy = 1;
    EXPECT_EQ(ProxyClose(&unconnected), 1);
    EXPECT_EQ(ProxyClose(nullptr), 1);
    std::uint8_t block[16] = {0xFF, 0x08};
    EXPECT_EQ(ProxyExecute(&unconnected, 0, block, nullptr, 0, 3600), 0);
    EXPECT_TRUE(service->Requests().empty());

    StorageLink* link = Open();
    ASSERT_NE(link, nullptr);
    links.clear();
    service->InjectFault(2, {Fault::Status, 5});  // the close request
    EXPECT_EQ(SendVendorCommand(link, kCmdBeep, 0, nullptr, 0), 1);
    EXPECT_EQ(ProxyClose(link), 0);
    EXPECT_EQ(link->handle, kInvalidHandle);
    EXPECT_EQ(sim.OpenHandles(), 0);
    EXPECT_EQ(service->LiveConnections(), 0);
    EXPECT_EQ(ReleaseStorageLink(link), 1) << "nothing left to close";
}

}  // namespace
}  // namespace livescan
