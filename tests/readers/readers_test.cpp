// Readers: listing, identifiers, opening by identifier, the interplay with
// the fixed interface's session, handles and texts.
#include <array>
#include <climits>
#include <cstring>
#include <string>
#include <thread>

#include "readers_fixture.h"

namespace livescan {
namespace {

using ReaderListTest = ReadersTest;

// Lists twice, first with no room to learn the count and then with exactly that much, and expects
// the same result and count both times. The readers present must not change between the two calls.
std::vector<LSX_ReaderInfo> List(int expectedResult = LSX_OK, int deadlineMs = 5000) {
    int count = -1;
    EXPECT_EQ(LSX_ListReaders(nullptr, 0, &count, deadlineMs, nullptr), expectedResult);
    // A count left at -1 becomes an empty vector instead of a huge size.
    std::vector<LSX_ReaderInfo> infos(static_cast<std::size_t>(count > 0 ? count : 0));
    int again = -1;
    EXPECT_EQ(LSX_ListReaders(infos.data(), static_cast<int>(infos.size()), &again, deadlineMs, nullptr),
              expectedResult);
    EXPECT_EQ(again, count);
    return infos;
}

TEST_F(ReaderListTest, ListsEveryReaderOfBothFormsInTheFixedInterfacesOrder) {
    // The HID reader is plugged first but expected last: storage readers are listed ahead of it,
    // whatever the order of plugging.
    PlugHid("7000001", "hid-a");
    PlugStorage("1000001", "disk-a");
    PlugStorage("1000002", "disk-b");
    sim::PlugForeignHidDevice("keyboard", 0x046D, 0xC077);
    const std::vector<LSX_ReaderInfo> infos = List();
    ASSERT_EQ(infos.size(), 3u);
    EXPECT_STREQ(infos[0].id, "1000001ABCD/0001");
    EXPECT_STREQ(infos[1].id, "1000002ABCD/0001");
    // A HID reader's identifier is its serial text alone, while a storage reader's goes on with a
    // slash and the serial of its USB device.
    EXPECT_STREQ(infos[2].id, "7000001HIDX");
    EXPECT_EQ(infos[0].form, LSX_FORM_STORAGE);
    EXPECT_EQ(infos[2].form, LSX_FORM_HID);
    for (const LSX_ReaderInfo& info : infos) {
        EXPECT_EQ(info.sensorWidth, 256);
        EXPECT_EQ(info.sensorHeight, 360);
        EXPECT_EQ(info.sensorPpi, 500);
        EXPECT_EQ(info.state, LSX_STATE_FREE);
        EXPECT_EQ(info.viaProxy, 0);
    }
    EXPECT_STREQ(infos[0].model, "QMR528P");
    EXPECT_STREQ(infos[2].model, "QMR528H");
    EXPECT_EQ(infos[0].frameIntervalMs, 2) << "92160 bytes at the high-speed bulk rate";
    // 256 x 360 pixels are 92160 bytes, and 92160 / 64 = 1440 reports. With the request and the
    // reply that makes 1442 transfers at one a millisecond.
    EXPECT_EQ(infos[2].frameIntervalMs, 1442) << "the request, the reply and 1440 reports of 64 bytes";
    EXPECT_EQ(infos[0].fingerQuery, 0);
    EXPECT_EQ(infos[2].fingerQuery, 1);
    EXPECT_EQ(sim.OpenHandles(), 0) << "a listing lets every device go again";
}

TEST_F(ReaderListTest, CountsBeyondTheCapacityAndWritesOnlyWhatFits) {
    PlugStorage("1000001", "disk-a");
    PlugStorage("1000002", "disk-b");
    std::array<LSX_ReaderInfo, 2> infos{};
    // Fills the entry beyond the capacity with a known byte. An untouched 4-byte sensorWidth then
    // reads 0x5A5A5A5A, and any write there would show.
    std::memset(&infos[1], 0x5A, sizeof infos[1]);
    int count = 0;
    EXPECT_EQ(LSX_ListReaders(infos.data(), 1, &count, 5000, nullptr), LSX_OK);
    // The count is of all readers found, not of entries written, so a caller can tell that its
    // array was too small.
    EXPECT_EQ(count, 2);
    EXPECT_STREQ(infos[0].id, "1000001ABCD/0001");
    EXPECT_EQ(infos[1].sensorWidth, 0x5A5A5A5A) << "nothing past the capacity";
}

TEST_F(ReaderListTest, ReadersHeldAreDescribedByTheirHolders) {
    PlugStorage("1000001", "disk-a");
    PlugStorage("1000002", "disk-b");
    ASSERT_EQ(LIVESCAN_Init(), 1);  // takes disk-a
    // Makes the two kinds of holder differ: the reader taken by the fixed interface's session is
    // listed as in use, the one opened here as open.
    LSX_Reader reader = Open("1000002ABCD/0001");
    const std::vector<LSX_ReaderInfo> infos = List();
    ASSERT_EQ(infos.size(), 2u);
    EXPECT_EQ(infos[0].state, LSX_STATE_IN_USE);
    EXPECT_STREQ(infos[0].id, "1000001ABCD/0001");
    EXPECT_EQ(infos[1].state, LSX_STATE_OPEN);
    // Held readers need no opening: a listing that may not wait still names them.
    int count = 0;
    std::array<LSX_ReaderInfo, 2> quick{};
    EXPECT_EQ(LSX_ListReaders(quick.data(), 2, &count, 0, nullptr), LSX_OK);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(LSX_CloseReader(reader), LSX_OK);
    // Once closed, disk-b has no holder to describe it and would have to be opened, which a
    // deadline of 0 leaves no time for. The call fails but still counts disk-a, whose session
    // holds it.
    EXPECT_EQ(LSX_ListReaders(quick.data(), 2, &count, 0, nullptr), LSX_ERR_TIMEOUT) << "disk-b needs a probe";
    EXPECT_EQ(count, 1);
}

TEST_F(ReaderListTest, SimulatedDevicesOfSeedsThatShareTheirLastDigitsHaveIdentifiersOfTheirOwn) {
    // What the simulation's devices report: the serial text holds the seed's
    // last four digits, the USB device's serial the whole seed.
    for (const char* seed : {"7", "10007"}) {
        // Built by hand because PlugStorage takes no USB serial. Seeds 7 and 10007 share the
        // serial text SIM0007DEMO, so only the part after the slash tells the two readers apart.
        sim::StorageModel model = sim::ParamsModel(sim::MakeParams(kSensor256x360, 256, 360, 500, 500));
        SetSerialText(model.info, "SIM0007", "DEMO");
        sim::StorageInterface entry;
        entry.path = std::string("disk-") + seed;
        entry.usb = sim::MakersStorageUsb(seed);
        entry.device = std::make_shared<sim::SimStorageDevice>(std::move(model));
        sim.AddStorage(InterfaceClass::Disk, entry);
    }
    const std::vector<LSX_ReaderInfo> infos = List();
    ASSERT_EQ(infos.size(), 2u);
    EXPECT_STREQ(infos[0].id, "SIM0007DEMO/7");
    EXPECT_STREQ(infos[1].id, "SIM0007DEMO/10007");
}

using OpenReaderTest = ReadersTest;

TEST_F(OpenReaderTest, OpensByIdentifierOrTheFirstFreeOne) {
    PlugStorage("1000001", "disk-a");
    PlugStorage("1000002", "disk-b");
    // Opening the second reader first leaves disk-a as the first free one, which the null
    // identifier below must then find.
    LSX_Reader second = Open("1000002ABCD/0001");
    LSX_Reader first = nullptr;
    ASSERT_EQ(LSX_OpenReader(nullptr, &first, 5000, nullptr), LSX_OK);
    LSX_ReaderInfo info{};
    ASSERT_EQ(LSX_GetReaderInfo(first, &info), LSX_OK);
    EXPECT_STREQ(info.id, "1000001ABCD/0001");
    EXPECT_EQ(info.state, LSX_STATE_OPEN);
    // Starts as a non-null value so that the check below can see the failed call set it to null.
    LSX_Reader none = reinterpret_cast<LSX_Reader>(1);
    EXPECT_EQ(LSX_OpenReader(nullptr, &none, 5000, nullptr), LSX_ERR_NOT_FOUND);
    EXPECT_EQ(none, nullptr);
    // A named reader that is present but held is in use, whereas asking for any free one when all
    // are held finds nothing.
    EXPECT_EQ(LSX_OpenReader("1000002ABCD/0001", &none, 5000, nullptr), LSX_ERR_IN_USE);
    EXPECT_EQ(LSX_OpenReader("nobody", &none, 5000, nullptr), LSX_ERR_NOT_FOUND);
    EXPECT_NE(first, second);
    EXPECT_EQ(LSX_CloseReader(second), LSX_OK);
    EXPECT_EQ(LSX_CloseReader(first), LSX_OK);
    EXPECT_EQ(sim.OpenHandles(), 0);
}

TEST_F(OpenReaderTest, TheFixedInterfacesReaderIsRefusedAndItsInitPassesOverReadersHeldHere) {
    PlugStorage("1000001", "disk-a");
    PlugStorage("1000002", "disk-b");
    // Holds the device that Init would otherwise take first, so Init has to go on to disk-b.
    LSX_Reader reader = Open("1000001ABCD/0001");
    // Init takes the next device, and says so in its description.
    ASSERT_EQ(LIVESCAN_Init(), 1);
    unsigned char serial[64];
    ASSERT_EQ(LIVESCAN_GetDeviceSerialNumber(0, serial), 1);
    // Offset 10 is where SetSerialText puts the first seven characters; they identify the device
    // as disk-b.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(serial + 10), 7), "1000002");
    LSX_Reader refused = nullptr;
    // The refusal works in the other direction too: a reader taken by Init cannot be opened here
    // until LIVESCAN_Close.
    EXPECT_EQ(LSX_OpenReader("1000002ABCD/0001", &refused, 5000, nullptr), LSX_ERR_IN_USE);
    // Both capture, each from its own device.
    std::vector<std::uint8_t> raw(LIVESCAN_IMAGE_BYTES);
    EXPECT_EQ(LIVESCAN_GetFPRawData(0, raw.data()), 1);
    Capture(reader);
    EXPECT_EQ(LIVESCAN_Close(), 1);
    ASSERT_EQ(LSX_OpenReader("1000002ABCD/0001", &refused, 5000, nullptr), LSX_OK) << "free once Close let it go";
    // Both readers are now open through the extended interface, so Init has nothing to pass on to
    // and fails.
    EXPECT_EQ(LIVESCAN_Init(), -4) << "no device is left for the fixed interface";
    EXPECT_EQ(LSX_CloseReader(refused), LSX_OK);
    EXPECT_EQ(LSX_CloseReader(reader), LSX_OK);
}

TEST_F(OpenReaderTest, AHidReaderAndAStorageReaderOpenAtOnce) {
    PlugStorage("1000001", "disk-a");
    PlugHid("7000001", "hid-a");
    LSX_Reader storage = Open("1000001ABCD/0001");
    LSX_Reader hid = Open("7000001HIDX");
    LSX_ReaderInfo info{};
    ASSERT_EQ(LSX_GetReaderInfo(hid, &info), LSX_OK);
    EXPECT_EQ(info.form, LSX_FORM_HID);
    unsigned char block[64];
    ASSERT_EQ(LSX_GetSerialBlock(hid, block), LSX_OK);
    // Compared as raw bytes, since the block is not a terminated string and other fields follow
    // the serial text.
    EXPECT_EQ(std::memcmp(block + 10, "7000001", 7), 0);
    char description[LSX_DESCRIPTION_BYTES];
    ASSERT_EQ(LSX_GetDescription(storage, LSX_DESCRIPTION_FIXED, description, sizeof description), LSX_OK);
    EXPECT_EQ(static_cast<unsigned char>(description[0]), 0x10);
    char text[128];
    ASSERT_EQ(LSX_GetDescription(storage, LSX_DESCRIPTION_UTF8, text, sizeof text), LSX_OK);
    EXPECT_STREQ(text, "5839201741000001ABCD,指纹采集器,青岚星QMR528P");
    // Ten bytes cannot hold the text, and the call reports that as a bad argument.
    EXPECT_EQ(LSX_GetDescription(storage, LSX_DESCRIPTION_UTF8, text, 10), LSX_ERR_ARGUMENT);
}

TEST_F(OpenReaderTest, SettingsAreEachReadersOwnAndHeldToTheRange) {
    PlugStorage("1000001", "disk-a");
    PlugStorage("1000002", "disk-b");
    LSX_Reader a = Open("1000001ABCD/0001");
    LSX_Reader b = Open("1000002ABCD/0001");
    // Values outside the range are accepted and brought to its nearest end: 300 is read back as
    // 255 and -5 as 0.
    EXPECT_EQ(LSX_SetBrightness(a, 300), LSX_OK);
    EXPECT_EQ(LSX_SetContrast(b, -5), LSX_OK);
    int value = 0;
    EXPECT_EQ(LSX_GetBrightness(a, &value), LSX_OK);
    EXPECT_EQ(value, 255);
    EXPECT_EQ(LSX_GetBrightness(b, &value), LSX_OK);
    // Reader b still has 128, so setting a to 255 did not reach it.
    EXPECT_EQ(value, 128);
    EXPECT_EQ(LSX_GetContrast(b, &value), LSX_OK);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(LSX_GetContrast(a, nullptr), LSX_ERR_ARGUMENT);
    EXPECT_EQ(LIVESCAN_SetBright(0, 10), 1);
    EXPECT_EQ(LSX_GetBrightness(a, &value), LSX_OK);
    EXPECT_EQ(value, 255) << "the fixed interface's setting is its session's";
}

using HandleTest = ReadersTest;

TEST_F(HandleTest, NullClosedForgedAndOtherKindsOfHandlesAreAnsweredNeverFollowed) {
    PlugStorage("1000001", "disk-a");
    LSX_Reader reader = Open("1000001ABCD/0001");
    LSX_Cancel cancel = nullptr;
    ASSERT_EQ(LSX_NewCancel(&cancel), LSX_OK);
    LSX_Watch watch = nullptr;
    std::vector<std::uint8_t> image(LSX_IMAGE_BYTES);
    int value = 0;
    int stack = 0;
    // The address of a local variable: it points to readable memory that is not a reader, so a
    // lookup that followed the pointer would read unrelated data.
    const LSX_Reader forged = reinterpret_cast<LSX_Reader>(&stack);
    // A live handle, but of a cancel: the kind must be checked as well as the value.
    const LSX_Reader wrongKind = reinterpret_cast<LSX_Reader>(cancel);
    const LSX_Reader never = reinterpret_cast<LSX_Reader>(static_cast<std::uintptr_t>(0x7FFFFFF9));
    // Values that did not come from opening a reader are bad arguments. This differs from a handle
    // that was valid once, which is answered as closed further down.
    for (LSX_Reader bad : {static_cast<LSX_Reader>(nullptr), forged, wrongKind, never}) {
        EXPECT_EQ(LSX_Capture(bad, image.data(), 100, nullptr, nullptr), LSX_ERR_ARGUMENT);
        EXPECT_EQ(LSX_GetBrightness(bad, &value), LSX_ERR_ARGUMENT);
        EXPECT_EQ(LSX_CloseReader(bad), LSX_ERR_ARGUMENT);
        EXPECT_EQ(LSX_StopPreview(bad, 0), LSX_ERR_ARGUMENT);
    }
    EXPECT_EQ(LSX_RaiseCancel(reinterpret_cast<LSX_Cancel>(reader)), LSX_ERR_ARGUMENT);
    EXPECT_EQ(LSX_StopWatching(reinterpret_cast<LSX_Watch>(cancel), 0), LSX_ERR_ARGUMENT);
    EXPECT_EQ(LSX_StopWatching(watch, 0), LSX_ERR_ARGUMENT);
    // The reader is good here and the cancel is not, so the whole call is refused before any
    // capture.
    EXPECT_EQ(LSX_Capture(reader, image.data(), 100, reinterpret_cast<LSX_Cancel>(reader), nullptr), LSX_ERR_ARGUMENT);
    ASSERT_EQ(LSX_CloseReader(reader), LSX_OK);
    EXPECT_EQ(LSX_CloseReader(reader), LSX_ERR_CLOSED);
    EXPECT_EQ(LSX_Capture(reader, image.data(), 100, nullptr, nullptr), LSX_ERR_CLOSED);
    EXPECT_EQ(LSX_GetBrightness(reader, &value), LSX_ERR_CLOSED);
    ASSERT_EQ(LSX_FreeCancel(cancel), LSX_OK);
    EXPECT_EQ(LSX_RaiseCancel(cancel), LSX_ERR_CLOSED);
    // A closed handle never comes to name another reader.
    LSX_Reader again = Open("1000001ABCD/0001");
    // The same device is opened again under the same identifier, yet it gets a new handle value.
    // If values were reused, a caller holding the old handle would silently reach the new reader.
    EXPECT_NE(again, reader);
    EXPECT_EQ(LSX_Capture(reader, image.data(), 100, nullptr, nullptr), LSX_ERR_CLOSED);
    EXPECT_EQ(LSX_Capture(again, image.data(), 100, cancel, nullptr), LSX_ERR_CLOSED) << "its cancel is closed";
}

TEST_F(HandleTest, ArgumentsAreCheckedBeforeAnythingIsDone) {
    PlugStorage("1000001", "disk-a");
    LSX_Reader reader = Open("1000001ABCD/0001");
    std::vector<std::uint8_t> image(LSX_IMAGE_BYTES);
    int count = 0;
    // A null array is accepted only with a capacity of 0, the form List uses to ask for the count;
    // here the capacity is 1.
    EXPECT_EQ(LSX_ListReaders(nullptr, 1, &count, 100, nullptr), LSX_ERR_ARGUMENT);
    EXPECT_EQ(LSX_ListReaders(nullptr, 0, nullptr, 100, nullptr), LSX_ERR_ARGUMENT);
    // This negative deadline, like the -7 below, is refused, while 0 is accepted and means not to
    // wait.
    EXPECT_EQ(LSX_ListReaders(nullptr, 0, &count, -2, nullptr), LSX_ERR_ARGUMENT);
    EXPECT_EQ(LSX_OpenReader(nullptr, nullptr, 100, nullptr), LSX_ERR_ARGUMENT);
    EXPECT_EQ(LSX_Capture(reader, nullptr, 100, nullptr, nullptr), LSX_ERR_ARGUMENT);
    EXPECT_EQ(LSX_Capture(reader, image.data(), -7, nullptr, nullptr), LSX_ERR_ARGUMENT);
    EXPECT_EQ(LSX_Beep(reader, 3, 100, nullptr), LSX_ERR_ARGUMENT);
    EXPECT_EQ(LSX_FingerPresent(reader, 100, nullptr, nullptr), LSX_ERR_ARGUMENT);
    // Each of these two calls has a single bad value, 101 in the first and 0 in the second, so
    // each check is tested apart from the other.
    EXPECT_EQ(LSX_AutoCapture(reader, 101, 1, 100, nullptr, image.data(), nullptr), LSX_ERR_ARGUMENT);
    EXPECT_EQ(LSX_AutoCapture(reader, 50, 0, 100, nullptr, image.data(), nullptr), LSX_ERR_ARGUMENT);
    EXPECT_EQ(LSX_StartPreview(reader, nullptr, nullptr), LSX_ERR_ARGUMENT);
    EXPECT_EQ(LSX_WatchReaders(nullptr, nullptr, nullptr), LSX_ERR_ARGUMENT);
    EXPECT_EQ(LSX_NewCancel(nullptr), LSX_ERR_ARGUMENT);
    EXPECT_EQ(LSX_GetDescription(reader, 2, reinterpret_cast<char*>(image.data()), 100), LSX_ERR_ARGUMENT);
}

// Needs no device, so it runs without the readers' fixture.
TEST(ReaderTextTest, EveryResultHasATextInBothLanguagesAndTextsAreCutAtACharacter) {
    char text[160];
    // Relies on the result codes running without a gap from LSX_OK down to LSX_ERR_REENTRANT. A
    // code added below that one would go untested until this bound is moved.
    for (int code = LSX_OK; code >= LSX_ERR_REENTRANT; --code) {
        const int english = LSX_ResultText(code, LSX_LANGUAGE_ENGLISH, text, sizeof text);
        EXPECT_GT(english, 0) << code;
        // An unlisted code also gets a text, so a length above 0 is not enough: the text must not
        // be the one for unknown codes.
        EXPECT_STRNE(text, "unknown result") << code;
        EXPECT_GT(LSX_ResultText(code, LSX_LANGUAGE_OWN, text, sizeof text), 0) << code;
    }
    // The return value is the length in bytes without the terminator, 14 for this text.
    EXPECT_EQ(LSX_ResultText(-99, LSX_LANGUAGE_ENGLISH, text, sizeof text), 14);
    EXPECT_STREQ(text, "unknown result");
    // Seven characters of 3 bytes each in UTF-8 make 21.
    EXPECT_EQ(LSX_ResultText(LSX_ERR_REMOVED, LSX_LANGUAGE_OWN, text, sizeof text), 21);
    EXPECT_STREQ(text, "采集器已被拔出");
    // 3 bytes a character: 8 bytes of room hold two characters and the terminator.
    EXPECT_EQ(LSX_ResultText(LSX_ERR_REMOVED, LSX_LANGUAGE_OWN, text, 8), LSX_ERR_ARGUMENT);
    // Two characters take 6 bytes and the terminator 1; a third would need 10 in all. The
    // shortened text is written even though the call answers with an error.
    EXPECT_STREQ(text, "采集");
    EXPECT_EQ(LSX_ResultText(LSX_OK, 2, text, sizeof text), LSX_ERR_ARGUMENT);
    EXPECT_EQ(LSX_ResultText(LSX_OK, LSX_LANGUAGE_ENGLISH, nullptr, 10), LSX_ERR_ARGUMENT);
    // Each set bit adds its phrase, joined by a comma and a space: 7 + 2 + 15 = 24 bytes.
    EXPECT_EQ(LSX_FeedbackText(LSX_FEEDBACK_TOO_DRY | LSX_FEEDBACK_TOO_LIGHT, LSX_LANGUAGE_ENGLISH, text, sizeof text),
              24);
    EXPECT_STREQ(text, "too dry, pressed lightly");
    // No bits give length 0, but the buffer is still terminated, which replaces the text left from
    // the call before.
    EXPECT_EQ(LSX_FeedbackText(0, LSX_LANGUAGE_OWN, text, sizeof text), 0);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(LSX_GetVersion(), LSX_VERSION);
}

}  // namespace
}  // namespace livescan
