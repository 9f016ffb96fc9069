// The SCSI pass-through request buffer, as the storage port driver reads it
// from a process of this build's width.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/win32/win32_api.h"
// The system headers first: ntddscsi.h relies on their types and CTL_CODE.
#include <winioctl.h>
#include <ntddscsi.h>

#include "platform/platform.h"

namespace livescan::win32 {

// The record, filler up to an 8-byte boundary, then the sense area that
// SenseInfoOffset names. The driver of a 32-bit process (also under WOW64)
// reads the 44-byte record with 4 filler bytes, the sense area at 48; the
// 64-bit record is 56 bytes with an 8-byte data pointer, and the sense area
// follows it directly.
struct PassThroughBuffer {
    SCSI_PASS_THROUGH_DIRECT record;
    alignas(8) std::uint8_t sense[32];
};

constexpr DWORD kPassThroughDirect = 0x4D014;
constexpr std::size_t kRecordBytes = sizeof(SCSI_PASS_THROUGH_DIRECT);
constexpr std::size_t kSenseOffset = offsetof(PassThroughBuffer, sense);
constexpr std::size_t kPassThroughBytes = sizeof(PassThroughBuffer);
constexpr std::uint8_t kSenseLength = 24;  // of the 32 bytes of the sense area
constexpr std::uint8_t kTargetId = 1;

static_assert(IOCTL_SCSI_PASS_THROUGH_DIRECT == kPassThroughDirect, "control code");
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, CdbLength) == 6, "address and length bytes");
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, DataIn) == 8, "address and length bytes");
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, DataTransferLength) == 12, "record");
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, TimeOutValue) == 16, "record");
#if defined(_WIN64)
static_assert(sizeof(void*) == 8, "64-bit process");
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, DataBuffer) == 24, "64-bit record: pointer aligned to 8");
static_assert(sizeof(SCSI_PASS_THROUGH_DIRECT::DataBuffer) == 8, "64-bit record");
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, SenseInfoOffset) == 32, "64-bit record");
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, Cdb) == 36, "64-bit record");
static_assert(kRecordBytes == 56, "64-bit record");
static_assert(kSenseOffset == 56, "64-bit sense area");
static_assert(kPassThroughBytes == 88, "64-bit request buffer");
#else
static_assert(sizeof(void*) == 4, "32-bit process");
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, DataBuffer) == 20, "32-bit record");
static_assert(sizeof(SCSI_PASS_THROUGH_DIRECT::DataBuffer) == 4, "32-bit record");
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, SenseInfoOffset) == 24, "32-bit record");
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, Cdb) == 28, "32-bit record");
static_assert(kRecordBytes == 44, "32-bit record");
static_assert(kSenseOffset == 48, "32-bit sense area");
static_assert(kPassThroughBytes == 80, "32-bit request buffer");
#endif

// Fills `buffer` from all zero. The data pointer is the caller's own area
// (null when there is no data): the data never passes through the buffer.
void BuildPassThrough(const ScsiRequest& request, PassThroughBuffer& buffer);

constexpr UCHAR kScsiStatusGood = 0;

// What a pass-through request came to, from the record the port driver
// returned: Done only when the request `completed` and the device ended it
// with status good; `moved` then gets the bytes it moved (DataTransferLength,
// never more than `asked`).
IoStatus PassThroughOutcome(bool completed, const SCSI_PASS_THROUGH_DIRECT& returned, std::uint32_t asked,
                            std::uint32_t& moved);

}  // namespace livescan::win32
