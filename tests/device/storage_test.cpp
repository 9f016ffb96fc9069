// Vendor commands as the device receives them, storage discovery, and
// sensor identification with its frame buffers.
#include <array>
#include <chrono>
#include <cstring>
#include <future>
#include <vector>

#include "capture/frame_buffers.h"
#include "capture/session.h"
#include "device/device_params.h"
#include "device/hid_exchange.h"
#include "device/hid_link.h"
#include "device/maker_marks.h"
#include "device/storage_discovery.h"
#include "device/storage_identification.h"
#include "device/storage_link.h"
#include "device/vendor_command.h"
#include "sim/sim_hid_device.h"
#include "sim_fixture.h"

namespace livescan {
namespace {

using sim::MakeParams;
using sim::ParamsModel;
using sim::PlugStorageDevice;
using Cdb = std::array<std::uint8_t, 16>;

// The path OpenDevice hands to OpenStorageLink. Backslashes are doubled for the C++ literal, so
// the text itself starts with two of them, a question mark and one more.
const char* kDiskPath = "\\\\?\\usbstor#disk&ven_qira#0001#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";

// Fixture for tests that work on one open link. OpenDevice plugs a simulated device and opens it;
// the test then drives the link and reads from the device what arrived. The fixture owns the link
// and releases it in TearDown.
class StorageTest : public SimTest {
protected:
    // Kept beside the link so that a test can change the model, inject failures and read the
    // recorded requests while the link is open.
    std::shared_ptr<sim::SimStorageDevice> device;
    StorageLink* link = nullptr;

    // Returns void because ASSERT_NE can only be used in such a function. Tests that need other
    // parameter banks pass their own model.
    void OpenDevice(sim::StorageModel model = ParamsModel(MakeParams(kSensor256x360, 256, 360, 500, 500))) {
        device = PlugStorageDevice(std::move(model));
        link = OpenStorageLink(kDiskPath);
        ASSERT_NE(link, nullptr);
    }
    void TearDown() override {
        // The link goes before the simulation is torn down, since its memory and handle are
        // counted there. A null link is accepted, so tests that never call OpenDevice need no
        // special case.
        ReleaseStorageLink(link);
        SimTest::TearDown();
    }
};

// Byte 0 is 0xFF, byte 1 the low byte of the code, and the parameter follows from byte 2 with its
// lowest byte first. Code 0x8000 with parameter 0x12345678 thus gives FF 00 78 56 34 12. The codes
// with bit 0x8000 set read data in; 0x0008 moves none.
TEST_F(StorageTest, VendorCommandBlocksAsTheDeviceReceivesThem) {
    OpenDevice();
    std::vector<std::uint8_t> data(65536);
    struct Case {
        std::uint16_t code;
        std::uint32_t parameter;
        std::uint32_t length;
        Cdb cdb;
        bool dataIn;
    };
    // Bytes not listed in a Cdb are zero, so the comparison also checks that the rest of the block
    // is clear. The 26624 bytes are a 256 x 360 frame less one full chunk: 92160 - 65536.
    const Case cases[] = {
        {0x0008, 2, 0, {0xFF, 0x08, 0x02}, false},
        {0x8004, 0x0101, 26624, {0xFF, 0x04, 0x01, 0x01}, true},  // the second chunk: what is left of the frame
        {0x8009, 1, 28, {0xFF, 0x09, 0x01}, true},
        {0x8002, 0, 64, {0xFF, 0x02}, true},
        {0x8000, 0x12345678, 64, {0xFF, 0x00, 0x78, 0x56, 0x34, 0x12}, true},
    };
    for (const Case& c : cases) {
        // Dropping the requests of opening and of earlier cases lets the count below stand for
        // this one command.
        device->ClearRequests();
        EXPECT_EQ(SendVendorCommand(link, c.code, c.parameter, c.length ? data.data() : nullptr, c.length), 1);
        const auto requests = device->Requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].cdb, c.cdb) << std::hex << c.code;
        // The recorded array has room for 16 bytes, but the command is sent as a 10-byte block.
        EXPECT_EQ(requests[0].cdbLength, 10);
        EXPECT_EQ(requests[0].dataIn, c.dataIn);
        EXPECT_EQ(requests[0].length, c.length);
        EXPECT_EQ(requests[0].timeoutSeconds, 3600u);
    }
}

TEST_F(StorageTest, CommandArgumentsOutsideTheLimitsSendNothing) {
    OpenDevice();
    // One byte more than the limit, so the pointer covers the whole length even in the call that
    // has to be refused.
    std::vector<std::uint8_t> data(65537);
    device->ClearRequests();
    // The refused calls each break one rule: a length above 65536, a data command with no length,
    // one with no buffer, and no link at all.
    EXPECT_EQ(SendVendorCommand(link, 0x8004, 0, data.data(), 65537), 0);
    EXPECT_EQ(SendVendorCommand(link, 0x8004, 0, data.data(), 0), 0);
    EXPECT_EQ(SendVendorCommand(link, 0x8004, 0, nullptr, 64), 0);
    EXPECT_EQ(SendVendorCommand(nullptr, 0x0008, 0, nullptr, 0), 0);
    EXPECT_TRUE(device->Requests().empty());
    // The limit itself is allowed. This call comes after the check for an empty request list
    // because it does send a command.
    EXPECT_EQ(SendVendorCommand(link, 0x8004, 0, data.data(), 65536), 1);

    // A link that was never opened is refused like a null one, even for a command without data.
    StorageLink closed;
    EXPECT_EQ(SendVendorCommand(&closed, 0x0008, 0, nullptr, 0), 0);
}

TEST_F(StorageTest, InquiryBlockAndVendorText) {
    OpenDevice();
    device->ClearRequests();
    EXPECT_TRUE(CheckInquiryVendor(link));
    const auto requests = device->Requests();
    ASSERT_EQ(requests.size(), 1u);
    // Opcode 0x12 with the answer length, 36, in byte 4. Unlike the vendor commands this one has a
    // short timeout of 8 seconds.
    EXPECT_EQ(requests[0].cdb, (Cdb{0x12, 0, 0, 0, 36}));
    EXPECT_EQ(requests[0].length, 36u);
    EXPECT_EQ(requests[0].timeoutSeconds, 8u);
    EXPECT_TRUE(requests[0].dataIn);

    // The vendor text is nine letters long and starts at byte 8, so it fills bytes 8 to 16 of the
    // answer.
    std::memcpy(&device->Model().inquiry[8], "Brennovax", 9);
    EXPECT_FALSE(CheckInquiryVendor(link)) << "letter case counts";
    std::memcpy(&device->Model().inquiry[8], "BRENNOVAX", 9);
    // Sixteen bytes cover only 0 to 15, so the ninth letter is missing although the model holds
    // the right text.
    device->Model().inquiryLength = 16;
    EXPECT_FALSE(CheckInquiryVendor(link)) << "a short answer leaves byte 16 cleared";
    // The full length is restored first, so that the failing command is the only reason left for a
    // refusal.
    device->Model().inquiryLength = 36;
    device->FailCode(0x12);
    EXPECT_FALSE(CheckInquiryVendor(link));
}

TEST(MakerMarks, TheUsbVendorAloneMakesTheMakersDevice) {
    struct Case {
        const char* name;
        UsbIdentity usb;
        bool maker;
    };
    UsbIdentity vendorOnly;
    vendorOnly.vendor = 0x5A3C;
    UsbIdentity productOnly;
    productOnly.product = 0x0101;
    const Case cases[] = {
        {"the maker's", sim::MakersStorageUsb(), true},
        {"the maker's vendor, no product or serial", vendorOnly, true},
        {"another vendor, the maker's product", sim::UsbDevice(0x1234, 0x0101, "0001"), false},
        {"a product without a vendor", productOnly, false},
        {"the system does not say", UsbIdentity{}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(UsbVendorIsMakers(c.usb), c.maker) << c.name;

    std::uint8_t answer[36] = {};
    std::memcpy(answer + 8, "BRENNOVAX", 9);
    EXPECT_TRUE(InquiryNamesMaker(answer, sizeof answer));
    EXPECT_TRUE(InquiryNamesMaker(answer, 17));
    EXPECT_FALSE(InquiryNamesMaker(answer, 16)) << "an answer that stops short";
    EXPECT_FALSE(InquiryNamesMaker(nullptr, 36));
    answer[9] = 'r';
    EXPECT_FALSE(InquiryNamesMaker(answer, sizeof answer)) << "letter case counts";
}

TEST_F(StorageTest, ReleaseFreesTheLinkEvenWhenTheCloseFails) {
    OpenDevice();
    // Taken with the link open, so it includes the link's own memory. One less afterwards means
    // that exactly this block was given back.
    const std::int64_t before = sim.LiveAllocations();
    device->SetCloseFails(true);
    // The 0 reports the failed close; the link is gone all the same and must not be used again.
    EXPECT_EQ(ReleaseStorageLink(link), 0);
    // Without this TearDown would release the freed link a second time.
    link = nullptr;
    EXPECT_EQ(sim.LiveAllocations(), before - 1);
    EXPECT_EQ(sim.OpenHandles(), 0);

    // Built in memory from the simulation's allocator because ReleaseStorageLink returns it there.
    // With no handle to close, the release counts as a success, and the allocation count falls
    // back to where it was.
    StorageLink* unopened = new (sim.Allocate(sizeof(StorageLink))) StorageLink();
    EXPECT_EQ(ReleaseStorageLink(unopened), 1);
    EXPECT_EQ(ReleaseStorageLink(nullptr), 1);
    EXPECT_EQ(sim.LiveAllocations(), before - 1);
}

// A command the system cannot call back (the sg driver's form): the link
// opens its node again for the next one, unless it is being stopped.
TEST_F(StorageTest, AfterAnAbandonedCommandTheNextGoesOutOnTheNodeOpenedAgain) {
    OpenDevice();
    sim.SetPassThroughAbandons(true);
    std::uint8_t params[28];
    device->SetSilent(true);
    EXPECT_FALSE(SendVendorCommand(link, kCmdParams, 1, params, sizeof params));
    EXPECT_EQ(sim.AbandonedCommands(), 1);
    const OsHandle left = link->handle;
    std::uint32_t moved = 0;
    ScsiRequest inquiry;
    EXPECT_EQ(sim.ScsiPassThrough(left, inquiry, 1000, kInvalidHandle, moved), IoStatus::Failed)
        << "the handle takes no further command";

    device->SetSilent(false);
    ASSERT_TRUE(SendVendorCommand(link, kCmdParams, 1, params, sizeof params));
    EXPECT_NE(link->handle, left);
    EXPECT_EQ(sim.OpenHandles(), 1) << "the handle left with the command was closed";

    // Abandoned by the stop: the link is going, and nothing more goes out.
    device->HoldCommands();
    auto held = std::async(std::launch::async, [&] { return SendVendorCommand(link, kCmdBeep, 1, nullptr, 0); });
    device->WaitForHeldCommand();
    StopStorageLink(link);
    ASSERT_EQ(held.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_FALSE(held.get());
    EXPECT_EQ(sim.AbandonedCommands(), 2);
    const std::size_t sent = device->Requests().size();
    const OsHandle stopped = link->handle;
    EXPECT_FALSE(SendVendorCommand(link, kCmdParams, 1, params, sizeof params));
    EXPECT_EQ(device->Requests().size(), sent);
    EXPECT_EQ(link->handle, stopped) << "not opened again for a link being stopped";
}

// --- discovery ---

sim::StorageInterface Interface(const std::string& path, std::shared_ptr<sim::SimStorageDevice> device,
                                const UsbIdentity& usb = sim::MakersStorageUsb("1")) {
    sim::StorageInterface entry;
    entry.path = path;
    entry.usb = usb;
    entry.device = std::move(device);
    return entry;
}

// Makes a new device at each call, so every interface has its own request record and its own
// failures.
std::shared_ptr<sim::SimStorageDevice> Sensor256() {
    return std::make_shared<sim::SimStorageDevice>(ParamsModel(MakeParams(kSensor256x360, 256, 360, 500, 500)));
}

// Fixture for searches over several plugged interfaces. Discover leaves the link it returns to the
// caller; Find also notes it for release in TearDown. A test that releases the link itself has to
// use Discover.
class DiscoveryTest : public SimTest {
protected:
    // Discovery as the session runs it: each identified candidate's buffers
    // sized for it.
    StorageLink* Discover() {
        SensorIdentity identity = IdentityOf(context());
        return FindStorageDevice(identity,
                                 [this](const SensorIdentity& id) { return SizeFrameBuffers(context(), id.params); });
    }
    StorageLink* Find() {
        StorageLink* found = Discover();
        if (found != nullptr) links.push_back(found);
        return found;
    }
    void TearDown() override {
        // Runs before the simulation is torn down, as the links' memory and handles belong to it.
        for (StorageLink* l : links) ReleaseStorageLink(l);
        SimTest::TearDown();
    }
    std::vector<StorageLink*> links;
};

TEST_F(DiscoveryTest, TakesTheFirstMakersDeviceThatPassesIdentification) {
    auto foreign = std::make_shared<sim::SimStorageDevice>();
    std::memcpy(&foreign->Model().inquiry[8], "OTHERDISK", 9);
    auto notIdentified = Sensor256();
    notIdentified->FailCode(0x00);  // no product string
    auto byInquiry = Sensor256();
    auto cdrom = Sensor256();
    sim.AddStorage(InterfaceClass::Disk, Interface("foreign", foreign, sim::UsbDevice(0x0781, 0x5567, "1")));
    auto unreadable = Sensor256();
    {
        auto entry = Interface("unreadable", unreadable);  // its detail record cannot be read
        entry.detailFails = true;
        sim.AddStorage(InterfaceClass::Disk, entry);
    }
    sim.AddStorage(InterfaceClass::Disk, Interface("no-maker-product", notIdentified));
    sim.AddStorage(InterfaceClass::Disk, Interface("inquiry-only", byInquiry, UsbIdentity{}));
    sim.AddStorage(InterfaceClass::CdRom, Interface("cdrom", cdrom));

    ASSERT_NE(Find(), nullptr);
    EXPECT_TRUE(unreadable->Requests().empty());
    EXPECT_FALSE(byInquiry->Requests().empty()) << "identified over its link";
    EXPECT_EQ(foreign->Requests().size(), 1u) << "only the INQUIRY";
    EXPECT_EQ(notIdentified->Requests()[0].cdb[1], 0x02) << "a USB vendor match sends no INQUIRY";
    EXPECT_TRUE(cdrom->Requests().empty()) << "CD-ROM interfaces are not searched";
    EXPECT_EQ(sim.OpenHandles(), 1) << "every passed-over candidate released";
}

TEST_F(DiscoveryTest, FallsBackToCdRomAndEndsOnAListFailure) {
    auto cdrom = Sensor256();
    sim.AddStorage(InterfaceClass::CdRom, Interface("cdrom", cdrom));
    EXPECT_NE(Find(), nullptr);

    // A detail record without memory ends its class only.
    for (StorageLink* l : links) ReleaseStorageLink(l);
    // These links were just released; left in the list, they would be released again by TearDown.
    links.clear();
    sim.Reset();
    auto disk = Sensor256();
    auto entry = Interface("disk-no-memory", disk);
    // An unreadable detail record only skips its entry, but one that gets no memory stops the disk
    // class, so the good disk added next is not reached and the CD-ROM class follows.
    entry.detailAllocationFails = true;
    sim.AddStorage(InterfaceClass::Disk, entry);
    sim.AddStorage(InterfaceClass::Disk, Interface("disk-after", Sensor256()));
    sim.AddStorage(InterfaceClass::CdRom, Interface("cdrom", Sensor256()));
    ASSERT_NE(Find(), nullptr);
    EXPECT_EQ(sim.OpenHandles(), 1);

    // The disk list cannot be had: nothing else is tried.
    sim.SetListFails(InterfaceClass::Disk, true);
    // The CD-ROM device is still plugged and would pass, so a null result shows that a failed list
    // ends the whole search.
    EXPECT_EQ(Discover(), nullptr);
}

TEST_F(DiscoveryTest, OpeningFailuresPassTheDeviceOver) {
    // Both entries have a matching parent and a device that would identify, which leaves the
    // opening as the only cause of failure.
    auto denied = Interface("denied", Sensor256());
    denied.openResult = OpenStatus::AccessDenied;  // no proxy service runs
    auto failed = Interface("failed", Sensor256());
    failed.openResult = OpenStatus::Failed;
    sim.AddStorage(InterfaceClass::Disk, denied);
    sim.AddStorage(InterfaceClass::Disk, failed);
    // Counted after the interfaces are added, so that any link left behind by a failed opening
    // would show as a difference.
    const std::int64_t allocations = sim.LiveAllocations();
    EXPECT_EQ(Find(), nullptr);
    EXPECT_EQ(sim.OpenHandles(), 0);
    EXPECT_EQ(sim.LiveAllocations(), allocations);
}

TEST_F(DiscoveryTest, FindsTheSameDeviceAgainAfterARelease) {
    sim.AddStorage(InterfaceClass::Disk, Interface("disk", Sensor256()));
    // Discover instead of Find, because the test releases this link itself and TearDown must not
    // do so again.
    StorageLink* first = Discover();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(ReleaseStorageLink(first), 1);
    EXPECT_NE(Find(), nullptr);
    EXPECT_EQ(sim.OpenHandles(), 1);
}

// A search may leave interfaces alone (a reader's session leaving the other
// readers' devices): those it refuses are never opened, on either transport,
// and the next device is taken.
TEST_F(DiscoveryTest, ASearchPassesOverTheInterfacesItLeavesAlone) {
    auto first = Sensor256();
    auto second = Sensor256();
    sim.AddStorage(InterfaceClass::Disk, Interface("first", first));
    sim.AddStorage(InterfaceClass::Disk, Interface("second", second));
    SensorIdentity identity = IdentityOf(context());
    const InterfaceFilter notFirst = [](const InterfaceEntry& entry) { return entry.node != "first"; };
    StorageLink* link = FindStorageDevice(
        identity, [this](const SensorIdentity& id) { return SizeFrameBuffers(context(), id.params); }, notFirst);
    ASSERT_NE(link, nullptr);
    links.push_back(link);
    EXPECT_TRUE(first->Requests().empty());
    EXPECT_FALSE(second->Requests().empty());
    EXPECT_EQ(sim.OpenHandles(), 1);

    auto hidFirst = sim::PlugHidDevice(sim::StandardHidModel(), 65, 65, "hid-first");
    auto hidSecond = sim::PlugHidDevice(sim::StandardHidModel(), 65, 65, "hid-second");
    const HidLinkOpening opening = OpenHidLink([](const InterfaceEntry& entry) { return entry.node == "hid-second"; });
    ASSERT_NE(opening.link, nullptr);
    HidRequest request;
    request.command = kHidCmdDeviceInfo;
    EXPECT_EQ(HidExchange(opening.link, request).status, HidExchangeStatus::Answered);
    EXPECT_TRUE(hidFirst->Requests().empty());
    EXPECT_EQ(hidSecond->Requests().size(), 1u) << "the link is the second device's";
    FreeHidLink(opening.link);
    EXPECT_EQ(sim.OpenHandles(), 1);
}

// --- identification ---

class IdentifyTest : public StorageTest {
protected:
    // Identification as the session takes it: the identity taken over, the
    // buffers sized for it.
    int Identify() {
        SensorIdentity identity = IdentityOf(context());
        const bool identified = IdentifyStorageSensor(link, identity) == StorageIdentification::Identified;
        // Done whether or not identification succeeded, so a test can see in the context what a
        // failed attempt left. Buffers are sized only for an identified sensor.
        TakeIdentity(context(), identity);
        return identified && SizeFrameBuffers(context(), identity.params) ? 1 : 0;
    }
    // Lists the bank numbers asked for, in the order sent: command 0x8009 carries the bank in its
    // parameter, whose low byte is byte 2 of the block.
    std::vector<std::uint8_t> BanksRead() {
        std::vector<std::uint8_t> banks;
        for (const auto& r : device->Requests())
            if (r.cdb[1] == 0x09) banks.push_back(r.cdb[2]);
        return banks;
    }
};

// After the sensor name the product needs '0', one more character and '-'. If that character is
// '0' the rows stay as they are; the others tried, '1' and 'x', set flipRows. A first digit of '1'
// or a '+' in place of the dash sends identification to the parameter banks.
TEST_F(IdentifyTest, Fpc1011cProductFixesTheRecord) {
    struct Case {
        const char* product;
        bool fpc;
        std::uint16_t flipRows;
    };
    const Case cases[] = {
        {"QIRA-FPC1011C-00-rest", true, 0},  {"QIRA-FPC1011C-01-rest", true, 1},  {"QIRA-FPC1011C-0x-rest", true, 1},
        {"QIRA-FPC1011C-10-rest", false, 0}, {"QIRA-FPC1011C-00+rest", false, 0},
    };
    OpenDevice(ParamsModel(MakeParams(kSensor256x360, 256, 360, 500, 500)));
    for (const Case& c : cases) {
        std::memset(device->Model().product.data(), 0, 64);
        std::memcpy(device->Model().product.data(), c.product, std::strlen(c.product));
        // A value other than 0, so the check below can tell a bank number left alone from one
        // reset.
        context().paramBank = 1;
        device->ClearRequests();
        ASSERT_EQ(Identify(), 1) << c.product;
        const DeviceParams& p = context().deviceParams;
        if (c.fpc) {
            EXPECT_TRUE(BanksRead().empty()) << c.product;
            EXPECT_EQ(context().paramBank, 1) << "kept";
            EXPECT_EQ(p.sensorKind, kSensorFpc1011c);
            EXPECT_EQ(p.flipRows, c.flipRows) << c.product;
            // 152 x 200 pixels of one byte. At 363 dpi this record scales to the 212 x 276 work
            // buffer checked below.
            EXPECT_EQ(p.imageSize, 30400u);
            EXPECT_EQ(context().rawFrameSize, 30400u);
            EXPECT_EQ(context().workWidth, 212);
            EXPECT_EQ(context().workHeight, 276);
        } else {
            EXPECT_EQ(BanksRead(), (std::vector<std::uint8_t>{0, 1})) << c.product;
            EXPECT_EQ(p.sensorKind, kSensor256x360);
        }
    }
}

TEST_F(IdentifyTest, FailuresPassTheDeviceOver) {
    OpenDevice();
    // The product prefix is compared with letter case, so the lower-case text ends identification
    // before any bank is read.
    std::memcpy(device->Model().product.data(), "qira-", 5);
    device->ClearRequests();
    EXPECT_EQ(Identify(), 0);
    EXPECT_EQ(device->Requests().size(), 2u) << "fails after the two information commands";

    std::memcpy(device->Model().product.data(), "QIRA-", 5);
    device->Model().bank[0].bitsPerPixel = 16;
    EXPECT_EQ(Identify(), 0) << "invalid bank 0";
    device->Model().bank[0].bitsPerPixel = 8;

    device->FailCode(0x02);
    EXPECT_EQ(Identify(), 0);
    // The failed attempt leaves all 128 bytes of DeviceInfo zero, with nothing kept from the
    // device identified before.
    EXPECT_EQ(std::vector<std::uint8_t>(context().DeviceInfo, context().DeviceInfo + 128),
              std::vector<std::uint8_t>(128, 0));
    device->FailCode(0x02, false);

    // Only the next allocation fails, which is why the second Identify succeeds with nothing else
    // changed.
    sim.FailAllocation(1);  // the raw frame buffer
    EXPECT_EQ(Identify(), 0);
    EXPECT_EQ(Identify(), 1);
}

// Bank 1 is chosen only if it is valid and differs from bank 0. The value 7 in reserved24 marks
// its record, so the test sees which one was taken; the copy with a broken magic falls back to
// bank 0.
TEST_F(IdentifyTest, ParameterBanks) {
    const DeviceParams bank0 = MakeParams(kSensor256x360, 256, 360, 500, 500);
    DeviceParams other = bank0;
    other.reserved24 = 7;
    DeviceParams badMagic = other;
    badMagic.magic[0] = 'X';
    struct Case {
        DeviceParams bank1;
        std::uint8_t paramBank;
        std::uint16_t reserved24;
    };
    for (const Case& c : {Case{bank0, 0, 0}, Case{other, 1, 7}, Case{badMagic, 0, 0}}) {
        // Each turn starts from an empty simulation, so the old link has to go before the reset.
        // The last one is left to TearDown.
        ReleaseStorageLink(link);
        sim.Reset();
        OpenDevice(ParamsModel(c.bank1, &bank0));
        // No case expects 5, so a result of 0 has to have been written by identification.
        context().paramBank = 5;
        ASSERT_EQ(Identify(), 1);
        EXPECT_EQ(context().paramBank, c.paramBank);
        EXPECT_EQ(context().deviceParams.reserved24, c.reserved24);
        EXPECT_EQ(std::memcmp(context().DeviceInfo, device->Model().info.data(), 64), 0);
    }
}

// A record may break several rules, and the first one in a fixed order is reported. Each change is
// made to a fresh valid record, so the named fault comes from that change alone.
TEST(DeviceParamsTest, ValidityAndTheFirstRuleBroken) {
    using F = ParamsFault;
    struct Case {
        const char* what;
        void (*change)(DeviceParams&);
        ParamsFault fault;
    };
    const Case cases[] = {
        {"as made", [](DeviceParams&) {}, F::None},
        {"magic", [](DeviceParams& p) { p.magic[3] = 'X'; }, F::Magic},
        {"width 254",
         [](DeviceParams& p) {
             p.width = 254;
             // The size is kept in step with the width, so the width is the only thing wrong.
             p.imageSize = 254u * p.height;
         },
         F::WidthNotFourfold},
        {"width 0",
         [](DeviceParams& p) {
             // Zero is a multiple of four and the size agrees with it, so both those rules pass
             // and the empty frame is what remains.
             p.width = 0;
             p.imageSize = 0;
         },
         F::EmptyFrame},
        {"image size + 1", [](DeviceParams& p) { ++p.imageSize; }, F::SizeMismatch},
        {"16 bits", [](DeviceParams& p) { p.bitsPerPixel = 16; }, F::BitsPerPixel},
        {"x 127", [](DeviceParams& p) { p.xResolution = 127; }, F::LowResolution},
        {"x 128", [](DeviceParams& p) { p.xResolution = 128; }, F::None},
        {"y 127", [](DeviceParams& p) { p.yResolution = 127; }, F::LowResolution},
        {"any kind",
         [](DeviceParams& p) {
             // Neither field is judged: an unknown sensor kind still makes a valid record.
             p.sensorKind = 77;
             p.flipRows = 9;
         },
         F::None},
        {"10 x 10 at 100 dpi: the width's rule comes first",
         [](DeviceParams& p) { p = MakeParams(kSensor256x360, 10, 10, 100, 100); }, F::WidthNotFourfold},
        {"16 bits and 127 dpi",
         [](DeviceParams& p) {
             p.bitsPerPixel = 16;
             p.yResolution = 127;
         },
         F::BitsPerPixel},
    };
    for (const Case& c : cases) {
        DeviceParams p = MakeParams(kSensor256x360, 256, 360, 500, 500);
        c.change(p);
        EXPECT_EQ(FirstParamsFault(&p), c.fault) << c.what;
        EXPECT_EQ(IsValidParams(&p), c.fault == F::None ? 1 : 0) << c.what;
    }
    EXPECT_EQ(FirstParamsFault(nullptr), F::Absent);
    EXPECT_EQ(IsValidParams(nullptr), 0);
}

// Below 480 dpi a side is multiplied by 500 / dpi in whole numbers, then the width goes up to a
// multiple of four and the height to an even number. For 152 x 200 at 363 dpi that is 209 and 275,
// giving 212 and 276. At 480 dpi, and at 0, the size stays.
TEST(DeviceParamsTest, ScaledSizesAndSensorTests) {
    struct Case {
        std::uint16_t w, h, dpi;
        int sw, sh;
    };
    for (Case c : {Case{152, 200, 363, 212, 276}, Case{256, 360, 479, 268, 376}, Case{300, 400, 450, 336, 444},
                   Case{256, 360, 480, 256, 360}, Case{256, 360, 0, 256, 360}, Case{4, 2073, 128, 16, 8098}}) {
        const DeviceParams p = MakeParams(2, c.w, c.h, c.dpi, c.dpi);
        EXPECT_EQ(ScaledWidth(p), c.sw) << c.w << "x" << c.h << "@" << c.dpi;
        EXPECT_EQ(ScaledHeight(p), c.sh) << c.w << "x" << c.h << "@" << c.dpi;
    }
    EXPECT_EQ(Is400x302Sensor(MakeParams(1, 400, 302, 500, 500)), 1);
    EXPECT_EQ(Is400x302Sensor(MakeParams(1, 400, 302, 501, 500)), 0);
    EXPECT_EQ(Is400x302Sensor(MakeParams(2, 400, 302, 500, 500)), 0);
    // The last argument may differ from 500, but 499 in the one before it is refused, as is
    // another sensor kind.
    EXPECT_EQ(Is256x360Sensor(MakeParams(2, 256, 360, 500, 600)), 1);
    EXPECT_EQ(Is256x360Sensor(MakeParams(2, 256, 360, 499, 500)), 0);
    EXPECT_EQ(Is256x360Sensor(MakeParams(5, 256, 360, 500, 500)), 0);
}

class SizeBuffersTest : public SimTest {
protected:
    int Size(const DeviceParams& p) {
        context().deviceParams = p;
        return SizeFrameBuffers(context(), p) ? 1 : 0;
    }
};

TEST_F(SizeBuffersTest, WorkBufferFollowsTheRecord) {
    ASSERT_EQ(Size(MakeParams(5, 152, 200, 363, 363)), 1);
    EXPECT_EQ(context().workWidth, 212);
    EXPECT_EQ(context().workHeight, 276);
    std::uint8_t* raw = context().rawFrame;
    std::uint8_t* work = context().workBuffer;
    const std::int64_t allocations = sim.LiveAllocations();
    ASSERT_EQ(Size(MakeParams(5, 152, 200, 363, 363)), 1);
    EXPECT_EQ(context().rawFrame, raw) << "same sizes: nothing obtained again";
    EXPECT_EQ(context().workBuffer, work);
    EXPECT_EQ(sim.LiveAllocations(), allocations);

    // A frame at 500 dpi needs no scaling, so the work sizes still describe the earlier record.
    // Only the raw buffer changes, to 300 x 200 = 60000 bytes.
    ASSERT_EQ(Size(MakeParams(2, 300, 200, 500, 500)), 1);
    EXPECT_EQ(context().workBuffer, work) << "an unscaled frame leaves the work buffer";
    EXPECT_EQ(context().workWidth, 212);
    EXPECT_EQ(context().rawFrameSize, 60000u);

    ASSERT_EQ(Size(MakeParams(1, 400, 302, 500, 500)), 1);
    // The keystone sensor has its own fixed work size of 300 x 800, unrelated to its 400 x 302
    // frame.
    EXPECT_EQ(context().workWidth, 300);
    EXPECT_EQ(context().workHeight, 800);
    ASSERT_EQ(Size(MakeParams(1, 400, 302, 501, 500)), 1);
    EXPECT_EQ(context().workWidth, 300) << "501 dpi is not the keystone sensor";

    // A resolution of 0 does not count as unscaled here: the work buffer is set to the frame's own
    // 64 x 48, replacing 300 x 800.
    DeviceParams zeroDpi = MakeParams(2, 64, 48, 0, 0);
    ASSERT_EQ(Size(zeroDpi), 1);
    EXPECT_EQ(context().workWidth, 64);
    EXPECT_EQ(context().workHeight, 48);
}

TEST_F(SizeBuffersTest, AllocationFailures) {
    ASSERT_EQ(Size(MakeParams(5, 152, 200, 363, 363)), 1);
    // The new size needs a new raw buffer, which is obtained first. Its failure ends the call
    // before the work buffer is looked at.
    sim.FailAllocation(1);
    EXPECT_EQ(Size(MakeParams(2, 256, 360, 300, 300)), 0) << "no raw frame buffer";
    EXPECT_EQ(context().workWidth, 212) << "work buffer untouched";
    EXPECT_NE(context().workBuffer, nullptr);

    // Now the raw buffer succeeds and the work buffer fails. The new width is already recorded,
    // 256 * 500 / 300 = 426 raised to 428, while the pointer is null, so the next call must go by
    // the pointer as well as the sizes.
    sim.FailAllocation(2);
    EXPECT_EQ(Size(MakeParams(2, 256, 360, 300, 300)), 0) << "no work buffer";
    EXPECT_EQ(context().workBuffer, nullptr);
    EXPECT_EQ(context().workWidth, 428);
    EXPECT_EQ(Size(MakeParams(2, 256, 360, 300, 300)), 1) << "obtained afresh next time";
}

TEST_F(SizeBuffersTest, RefusesFramesTheBuffersCannotServe) {
    // Every step reads width x height bytes of the raw frame.
    DeviceParams larger = MakeParams(2, 256, 360, 500, 500);
    // One row short: 91904 bytes for a frame whose sides call for 92160.
    larger.imageSize = 256 * 359;
    EXPECT_EQ(Size(larger), 0);
    // A frame of 16 MiB is the most 256 chunks of 65536 bytes can bring.
    EXPECT_EQ(Size(MakeParams(2, 4096, 4096, 500, 500)), 1);
    // One row over the limit of 4096 x 4096 = 16777216 bytes.
    EXPECT_EQ(Size(MakeParams(2, 4096, 4097, 500, 500)), 0);
    // Its 500-dpi form is bounded alike.
    EXPECT_EQ(Size(MakeParams(2, 1024, 1024, 128, 128)), 1);
    EXPECT_EQ(Size(MakeParams(2, 2048, 2048, 128, 128)), 0);
}

}  // namespace
}  // namespace livescan
