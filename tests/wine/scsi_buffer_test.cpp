// The pass-through request, byte for byte, as the storage port driver reads
// it from a process of this build's width: 80 bytes from a 32-bit process,
// 88 from a 64-bit one.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/win32/win32_platform.h"
#include "platform/win32/win32_scsi.h"

namespace livescan::win32 {
namespace {

using Bytes = std::vector<std::uint8_t>;

void PutLittleEndian(Bytes& bytes, std::size_t at, std::uint64_t value, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Where the driver looks, written out from the record's layout on each
// target rather than taken from the system header: Length at 0, the address
// and length bytes at 2 to 8, the transfer length and time limit at 12 and
// 16; then the data pointer, SenseInfoOffset and the command block, and the
// sense area behind the record.
struct Layout {
    std::size_t total, record, dataBuffer, pointerBytes, senseInfoOffset, cdb, sense;
};
#if defined(_WIN64)
// The pointer aligned to 8 (4 bytes of padding at 20), the record padded to
// 56; the sense area follows it directly.
constexpr Layout kLayout = {88, 56, 24, 8, 32, 36, 56};
#else
// The record packed to 44 bytes, 4 filler bytes, the sense area at 48.
constexpr Layout kLayout = {80, 44, 20, 4, 24, 28, 48};
#endif

Bytes Expected(const std::uint8_t (&cdb)[16], std::uint8_t dataIn, std::uint32_t length, std::uint32_t timeout,
               const void* data) {
    Bytes b(kLayout.total, 0);
    PutLittleEndian(b, 0, kLayout.record, 2);
    b[4] = 1;   // TargetId
    b[6] = 10;  // CdbLength
    b[7] = 24;  // SenseInfoLength
    b[8] = dataIn;
    PutLittleEndian(b, 12, length, 4);
    PutLittleEndian(b, 16, timeout, 4);
    PutLittleEndian(b, kLayout.dataBuffer, reinterpret_cast<std::uintptr_t>(data), kLayout.pointerBytes);
    PutLittleEndian(b, kLayout.senseInfoOffset, kLayout.sense, 4);
    std::memcpy(&b[kLayout.cdb], cdb, 16);
    return b;
}

Bytes Built(const ScsiRequest& request) {
    PassThroughBuffer buffer;
    std::memset(&buffer, 0xCC, sizeof(buffer));  // every byte must be written
    BuildPassThrough(request, buffer);
    const auto* raw = reinterpret_cast<const std::uint8_t*>(&buffer);
    return Bytes(raw, raw + sizeof(buffer));
}

TEST(PassThroughBuffer, BeepCarriesNoData) {
    ScsiRequest request;
    const std::uint8_t cdb[16] = {0xFF, 0x08, 0x02};
    std::memcpy(request.cdb, cdb, sizeof(cdb));
    request.cdbLength = 10;
    request.dataIn = false;
    request.timeoutSeconds = 3600;
    EXPECT_EQ(Built(request), Expected(cdb, 0, 0, 3600, nullptr));
}

TEST(PassThroughBuffer, FrameChunkPointsAtTheCallersArea) {
    std::vector<std::uint8_t> chunk(65536);
    ScsiRequest request;
    // The second chunk of a frame read with parameter bank 1.
    const std::uint8_t cdb[16] = {0xFF, 0x04, 0x01, 0x01, 0x00, 0x00};
    std::memcpy(request.cdb, cdb, sizeof(cdb));
    request.cdbLength = 10;
    request.dataIn = true;
    request.data = chunk.data();
    request.length = 65536;
    request.timeoutSeconds = 3600;
    EXPECT_EQ(Built(request), Expected(cdb, 1, 65536, 3600, chunk.data()));
}

// A data area anywhere in the address space, above 4 GB in a 64-bit
// process: every byte of the address reaches the record. The address is
// only stored, never touched.
TEST(PassThroughBuffer, DataPointerKeepsEveryByte) {
    const auto high = static_cast<std::uintptr_t>(0x00007FF6A1B2C3D4ull);
    void* distant = reinterpret_cast<void*>(high);
    ScsiRequest request;
    const std::uint8_t cdb[16] = {0xFF, 0x04, 0x00, 0x02};
    std::memcpy(request.cdb, cdb, sizeof(cdb));
    request.cdbLength = 10;
    request.dataIn = true;
    request.data = distant;
    request.length = 65536;
    request.timeoutSeconds = 3600;
    EXPECT_EQ(Built(request), Expected(cdb, 1, 65536, 3600, distant));
}

TEST(PassThroughBuffer, CommandBlockTravelsWholeWhateverItsAnnouncedLength) {
    ScsiRequest request;
    std::uint8_t cdb[16];
    for (int i = 0; i < 16; ++i) cdb[i] = static_cast<std::uint8_t>(0xA0 + i);
    std::memcpy(request.cdb, cdb, sizeof(cdb));
    request.dataIn = true;
    std::uint8_t answer[36] = {};
    request.data = answer;
    request.length = sizeof(answer);
    request.timeoutSeconds = 8;
    EXPECT_EQ(Built(request), Expected(cdb, 1, 36, 8, answer));
}

// Something that is not a storage device refuses the request; the failure
// must not be reported as a command carried out.
TEST(PassThrough, FailsOnAHandleThatIsNotAStorageDevice) {
    char directory[MAX_PATH];
    char path[MAX_PATH];
    ASSERT_NE(GetTempPathA(sizeof(directory), directory), 0u);
    ASSERT_NE(GetTempFileNameA(directory, "lsc", 0, path), 0u);
    OsHandle handle = kInvalidHandle;
    ASSERT_EQ(Os().OpenDevice(path, handle), OpenStatus::Ok);

    ScsiRequest request;
    request.cdb[0] = 0xFF;
    request.cdb[1] = 0x08;
    request.timeoutSeconds = 3600;
    std::uint32_t moved = 99;
    EXPECT_NE(Os().ScsiPassThrough(handle, request, 1000, kInvalidHandle, moved), IoStatus::Done);
    EXPECT_EQ(moved, 0u);
    EXPECT_TRUE(Os().CloseHandle(handle));
    DeleteFileA(path);

    EXPECT_NE(Os().ScsiPassThrough(kInvalidHandle, request, 1000, kInvalidHandle, moved), IoStatus::Done);
}

// The record the port driver hands back decides: the bytes the device moved
// and the status it ended the command with, whatever the call reported.
TEST(PassThrough, OnlyAGoodStatusCountsAndOnlyTheBytesMovedAreReported) {
    struct Case {
        const char* what;
        bool completed;
        UCHAR status;
        ULONG transferred;
        IoStatus expected;
        std::uint32_t moved;
    };
    const Case cases[] = {
        {"all moved, good", true, 0, 65536, IoStatus::Done, 65536},
        {"half moved, good", true, 0, 32768, IoStatus::Done, 32768},
        {"nothing moved, good", true, 0, 0, IoStatus::Done, 0},
        {"more than asked is not believed", true, 0, 70000, IoStatus::Done, 65536},
        {"CHECK CONDITION, nothing moved", true, 2, 0, IoStatus::Failed, 0},
        {"CHECK CONDITION, all moved", true, 2, 65536, IoStatus::Failed, 0},
        {"BUSY", true, 8, 0, IoStatus::Failed, 0},
        {"the call left an error behind", false, 0, 65536, IoStatus::Failed, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScsiRequest request;
        request.cdb[0] = 0xFF;
        request.cdb[1] = 0x04;
        request.dataIn = true;
        request.length = 65536;
        PassThroughBuffer returned;
        BuildPassThrough(request, returned);
        returned.record.ScsiStatus = c.status;
        returned.record.DataTransferLength = c.transferred;
        std::uint32_t moved = 99;
        EXPECT_EQ(PassThroughOutcome(c.completed, returned.record, request.length, moved), c.expected);
        EXPECT_EQ(moved, c.moved);
    }
}

}  // namespace
}  // namespace livescan::win32
