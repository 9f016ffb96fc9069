// Discovery and whole capture sessions through the simulated proxy service:
// the proxy road is taken only on access denied, and above ExecuteScsi
// nothing differs from a direct link, down to the last image byte and the
// commands the device receives; a service that goes away mid-frame leads to
// recovery or -4 as the session's rules say.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "capture/frame_buffers.h"
#include "capture/session.h"
#include "device/storage_discovery.h"
#include "device/proxy_protocol.h"
#include "device/storage_link.h"
#include "livescan.h"
#include "sim/sim_proxy_service.h"
#include "sim_fixture.h"

namespace livescan {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Fault = sim::ReplyFault::Kind;

const char* kMakerPath = "\\\\?\\usbstor#disk&ven_brennova#0001#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";

sim::StorageModel SensorModel(bool fpc = false) {
    return fpc ? sim::Fpc1011cModel(true) : sim::ParamsModel(sim::MakeParams(kSensor256x360, 256, 360, 500, 500));
}

std::shared_ptr<sim::SimStorageDevice> Sensor(bool fpc = false) {
    return std::make_shared<sim::SimStorageDevice>(SensorModel(fpc));
}

sim::StorageInterface Interface(const std::string& path, std::shared_ptr<sim::SimStorageDevice> device, OpenStatus open,
                                const UsbIdentity& usb = sim::MakersStorageUsb("1")) {
    sim::StorageInterface entry;
    entry.path = path;
    entry.usb = usb;
    entry.openResult = open;
    entry.device = std::move(device);
    return entry;
}

class ProxySessionTest : public SimTest {
protected:
    std::shared_ptr<sim::SimProxyService> service;
    Bytes image = Bytes(LIVESCAN_BMP_BYTES);

    void StartService() { service = sim::SimProxyService::Start(kProxyPipeName); }
    // The maker's device under kMakerPath, refused to the library and
    // carried by the proxy service.
    std::shared_ptr<sim::SimStorageDevice> PlugProxied(bool fpc = false) {
        const sim::ProxiedStorage proxied = sim::PlugProxiedStorageDevice(SensorModel(fpc), kMakerPath);
        service = proxied.service;
        return proxied.device;
    }
    // Discovery as the session runs it.
    StorageLink* Discover() {
        SensorIdentity identity = IdentityOf(context());
        return FindStorageDevice(identity,
                                 [this](const SensorIdentity& id) { return SizeFrameBuffers(context(), id.params); });
    }
};

TEST_F(ProxySessionTest, DiscoveryTakesTheProxyRoadOnlyOnAccessDenied) {
    StartService();
    auto failed = Sensor();
    auto foreign = Sensor();
    std::memcpy(&foreign->Model().inquiry[8], "OTHERDISK", 9);
    auto denied = Sensor();
    sim.AddStorage(InterfaceClass::Disk, Interface("failed", failed, OpenStatus::Failed));
    sim.AddStorage(InterfaceClass::Disk, Interface("foreign", foreign, OpenStatus::AccessDenied, UsbIdentity{}));
    sim.AddStorage(InterfaceClass::Disk, Interface("denied", denied, OpenStatus::AccessDenied));

    StorageLink* link = Discover();
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->viaProxy, 1);
    EXPECT_EQ(service->OpenedPaths(), (std::vector<std::string>{"foreign", "denied"}))
        << "an open that failed otherwise never reaches the service";
    EXPECT_TRUE(failed->Requests().empty());
    ASSERT_EQ(foreign->Requests().size(), 1u) << "the maker test over the proxy: one INQUIRY";
    EXPECT_EQ(foreign->Requests()[0].cdb[0], 0x12);
    EXPECT_EQ(service->LiveConnections(), 1) << "the foreign device's connection was closed";
    EXPECT_FALSE(denied->Requests().empty());
    EXPECT_EQ(ReleaseStorageLink(link), 1);
    EXPECT_EQ(service->LiveConnections(), 0);

    // A directly opened device never involves the service.
    sim.Reset();
    StartService();
    sim.AddStorage(InterfaceClass::Disk, Interface("direct", Sensor(), OpenStatus::Ok));
    link = Discover();
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->viaProxy, 0);
    EXPECT_EQ(service->Connections(), 0);
    ReleaseStorageLink(link);
}

// With the maker's device reachable only through the pipe, a process that
// took the pipe's name and serves the device in full is never believed: Init
// finds no device, and no request reaches it. The installed service, and a
// console service the administrator's setting names, still serve.
TEST_F(ProxySessionTest, OnlyTheProxyServiceIsBelievedAboutADevice) {
    using Role = sim::SimProxyService::Role;
    const auto arrange = [&](Role role, const std::string& setting) {
        ResetProcessState();
        sim.Reset();
        service = sim::SimProxyService::Start(kProxyPipeName, role);
        sim.SetTrustedPipeServer(setting);
        sim.AddStorage(InterfaceClass::Disk, Interface(kMakerPath, Sensor(), OpenStatus::AccessDenied));
    };

    arrange(Role::OtherProcess, "");
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(LIVESCAN_Init(), LIVESCAN_ERR_NO_DEVICE);
        EXPECT_EQ(LIVESCAN_GetFPBmpData(0, image.data()), LIVESCAN_ERR_NO_DEVICE);
    }
    Bytes serial(LIVESCAN_SERIAL_BYTES, 0xEE);
    EXPECT_EQ(LIVESCAN_GetDeviceSerialNumber(0, serial.data()), 1);
    EXPECT_EQ(serial, Bytes(LIVESCAN_SERIAL_BYTES, 0)) << "nothing of the impostor's identity";
    EXPECT_TRUE(service->Requests().empty());
    EXPECT_EQ(service->LiveConnections(), 0);
    EXPECT_EQ(sim.OpenHandles(), 0);
    EXPECT_EQ(sim.PipeRefusalsTold(), 1);
    EXPECT_EQ(LIVESCAN_Close(), 1);

    arrange(Role::InstalledService, "");
    EXPECT_EQ(LIVESCAN_Init(), 1);
    EXPECT_EQ(LIVESCAN_GetFPBmpData(0, image.data()), 1);
    EXPECT_EQ(LIVESCAN_Close(), 1);

    arrange(Role::OtherProcess, sim::SimProxyService::kOtherProgram);
    EXPECT_EQ(LIVESCAN_Init(), 1);
    EXPECT_EQ(LIVESCAN_GetFPBmpData(0, image.data()), 1);
    EXPECT_EQ(LIVESCAN_Close(), 1);
    EXPECT_EQ(sim.PipeRefusalsTold(), 0);
    EXPECT_EQ(sim.OpenHandles(), 0);
}

// One host session: Init, information block, description, both image forms,
// the three beeps, Close.
struct SessionRecord {
    int init = 0, raw = 0, bmp = 0, close = 0;
    int beeps[3] = {};
    Bytes rawImage, bmpImage, serial, desc;
    std::vector<sim::ScsiRecord> commands;
    Bytes beepsHeard;
};

SessionRecord RunSession(std::shared_ptr<sim::SimStorageDevice> device) {
    SessionRecord r;
    r.init = LIVESCAN_Init();
    r.serial.resize(LIVESCAN_SERIAL_BYTES);
    LIVESCAN_GetDeviceSerialNumber(0, r.serial.data());
    r.desc.resize(LIVESCAN_DESC_BYTES);
    LIVESCAN_GetDesc(reinterpret_cast<char*>(r.desc.data()));
    r.rawImage.resize(LIVESCAN_IMAGE_BYTES);
    r.raw = LIVESCAN_GetFPRawData(0, r.rawImage.data());
    r.bmpImage.resize(LIVESCAN_BMP_BYTES);
    r.bmp = LIVESCAN_GetFPBmpData(0, r.bmpImage.data());
    for (int beep = 0; beep < 3; ++beep) r.beeps[beep] = LIVESCAN_SetBeep(0, beep);
    r.close = LIVESCAN_Close();
    r.commands = device->Requests();
    r.beepsHeard = device->BeepsHeard();
    return r;
}

void ExpectSameCommands(const std::vector<sim::ScsiRecord>& a, const std::vector<sim::ScsiRecord>& b) {
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].cdb, b[i].cdb) << i;
        EXPECT_EQ(a[i].cdbLength, b[i].cdbLength) << i;
        EXPECT_EQ(a[i].dataIn, b[i].dataIn) << i;
        EXPECT_EQ(a[i].length, b[i].length) << i;
        EXPECT_EQ(a[i].timeoutSeconds, b[i].timeoutSeconds) << i;
    }
}

TEST_F(ProxySessionTest, AWholeSessionOverTheProxyEqualsTheDirectOne) {
    for (bool fpc : {false, true}) {
        SCOPED_TRACE(fpc ? "FPC1011C" : "256 x 360");
        // Wine's rule for both: no USB identifiers, so the INQUIRY travels too.
        ResetProcessState();
        sim.Reset();
        sim.SetStorageUsbUnknown(true);
        auto direct = Sensor(fpc);
        sim.AddStorage(InterfaceClass::Disk, Interface(kMakerPath, direct, OpenStatus::Ok));
        const SessionRecord expected = RunSession(direct);
        ASSERT_EQ(expected.init, 1);
        ASSERT_EQ(expected.raw, 1);

        ResetProcessState();
        sim.Reset();
        sim.SetStorageUsbUnknown(true);
        auto proxied = PlugProxied(fpc);
        service->SetPieces({12, 4096});  // as a byte-mode pipe may hand them over
        const SessionRecord got = RunSession(proxied);

        EXPECT_EQ(got.init, 1);
        EXPECT_EQ(got.raw, 1);
        EXPECT_EQ(got.bmp, 1);
        EXPECT_EQ(got.close, 1);
        EXPECT_EQ(std::vector<int>(got.beeps, got.beeps + 3), (std::vector<int>{1, 1, 1}));
        EXPECT_EQ(got.beepsHeard, (Bytes{0, 1, 2}));
        EXPECT_TRUE(got.rawImage == expected.rawImage) << "raw image differs";
        EXPECT_TRUE(got.bmpImage == expected.bmpImage) << "BMP differs";
        EXPECT_EQ(got.serial, expected.serial);
        EXPECT_EQ(got.desc, expected.desc);
        ExpectSameCommands(got.commands, expected.commands);
        EXPECT_EQ(service->Connections(), 1);
        EXPECT_EQ(service->LiveConnections(), 0);
        EXPECT_EQ(sim.OpenHandles(), 0);
    }
}

// The frame of the 256 x 360 sensor takes two chunks: the fault hits the
// request for the second.
class ServiceGoneTest : public ProxySessionTest {
protected:
    std::shared_ptr<sim::SimStorageDevice> device;
    Bytes expectedRaw;

    void SetUp() override {
        ProxySessionTest::SetUp();
        auto direct = Sensor();
        sim.AddStorage(InterfaceClass::Disk, Interface(kMakerPath, direct, OpenStatus::Ok));
        ASSERT_EQ(LIVESCAN_Init(), 1);
        expectedRaw.resize(LIVESCAN_IMAGE_BYTES);
        ASSERT_EQ(LIVESCAN_GetFPRawData(0, expectedRaw.data()), 1);
        LIVESCAN_Close();
        ResetProcessState();
        sim.Reset();

        device = PlugProxied();
        ASSERT_EQ(LIVESCAN_Init(), 1);
        service->InjectFault(2, {Breakage(), 40});  // chunk 0, then chunk 1 breaks off
    }
    virtual Fault Breakage() const = 0;
};

class ConnectionDropped : public ServiceGoneTest {
    Fault Breakage() const override { return Fault::DropConnection; }
};
class ServiceStopped : public ServiceGoneTest {
    Fault Breakage() const override { return Fault::StopService; }
};

TEST_F(ConnectionDropped, TheCaptureRecoversOverANewConnection) {
    const std::uint32_t start = sim.Now();
    EXPECT_EQ(LIVESCAN_GetFPRawData(0, image.data()), 1);
    EXPECT_TRUE(std::equal(expectedRaw.begin(), expectedRaw.end(), image.begin()));
    EXPECT_LT(sim.Now() - start, 100u) << "one close, one 10 ms pause, one reopening";
    EXPECT_EQ(service->Connections(), 2);
    EXPECT_EQ(service->LiveConnections(), 1);
    EXPECT_EQ(sim.OpenHandles(), 1);
    EXPECT_EQ(LIVESCAN_Close(), 1);
    EXPECT_EQ(sim.OpenHandles(), 0);
}

// The service evicts a connection that has been idle while others wait: the
// host's next capture or beep finds its link lost, opens a new one once and
// goes on as if nothing had happened.
TEST_F(ProxySessionTest, AnEvictedLinkIsOpenedAgainOnTheNextRequest) {
    StartService();
    auto device = Sensor();
    sim.AddStorage(InterfaceClass::Disk, Interface(kMakerPath, device, OpenStatus::AccessDenied));
    ASSERT_EQ(LIVESCAN_Init(), 1);
    ASSERT_EQ(LIVESCAN_GetFPBmpData(0, image.data()), 1);
    const Bytes first = image;

    service->BreakConnections();
    EXPECT_EQ(LIVESCAN_GetFPBmpData(0, image.data()), 1);
    EXPECT_EQ(service->Connections(), 2);
    service->BreakConnections();
    EXPECT_EQ(LIVESCAN_SetBeep(0, 1), 1);
    EXPECT_EQ(service->Connections(), 3);
    EXPECT_EQ(service->LiveConnections(), 1);

    // Refused when it comes back: -4, after that one new connection.
    service->BreakConnections();
    service->SetRefuseConnections(true);
    EXPECT_EQ(LIVESCAN_GetFPBmpData(0, image.data()), LIVESCAN_ERR_NO_DEVICE);
    EXPECT_EQ(service->Connections(), 3);
    EXPECT_EQ(sim.OpenHandles(), 0);
    EXPECT_EQ(LIVESCAN_Close(), 1);
}

TEST_F(ServiceStopped, TheCaptureEndsWithMinus4AfterOneReopening) {
    const std::uint32_t start = sim.Now();
    EXPECT_EQ(LIVESCAN_GetFPRawData(0, image.data()), -4);
    EXPECT_LT(sim.Now() - start, 100u);
    EXPECT_EQ(context().link, nullptr);
    EXPECT_EQ(context().stopRequested.load(), 0);
    EXPECT_EQ(sim.OpenHandles(), 0) << "the broken pipe was closed";
    EXPECT_EQ(LIVESCAN_SetBeep(0, 1), -4);

    // The service back: the next Init finds the device again.
    StartService();
    ASSERT_EQ(LIVESCAN_Init(), 1);
    EXPECT_EQ(LIVESCAN_GetFPRawData(0, image.data()), 1);
    EXPECT_TRUE(std::equal(expectedRaw.begin(), expectedRaw.end(), image.begin()));
    EXPECT_EQ(LIVESCAN_Close(), 1);
    EXPECT_EQ(sim.OpenHandles(), 0);
}

}  // namespace
}  // namespace livescan
