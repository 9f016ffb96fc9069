// The SCSI pass-through request buffer, as the storage port driver reads it
// in a 32-bit process.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/win32/win32_api.h"
// The system headers first: ntddscsi.h relies on their types and CTL_CODE.
#include <winioctl.h>
#include <ntddscsi.h>

#include "platform/platform.h"

namespace livescan::win32 {

// The record, 4 filler bytes, then the sense area that SenseInfoOffset names.
struct PassThroughBuffer {
    SCSI_PASS_THROUGH_DIRECT record;
    std::uint8_t filler[4];
    std::uint8_t sense[32];
};

constexpr DWORD kPassThroughDirect = 0x4D014;
constexpr std::size_t kPassThroughBytes = 80;
constexpr std::size_t kRecordBytes = 44;
constexpr std::size_t kSenseOffset = 48;
constexpr std::uint8_t kSenseLength = 24;  // of the 32 bytes of the sense area
constexpr std::uint8_t kTargetId = 1;

static_assert(IOCTL_SCSI_PASS_THROUGH_DIRECT == kPassThroughDirect, "control code");
static_assert(sizeof(SCSI_PASS_THROUGH_DIRECT) == kRecordBytes, "32-bit record");
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, DataTransferLength) == 12, "32-bit record");
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, TimeOutValue) == 16, "32-bit record");
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, DataBuffer) == 20, "32-bit record");
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, SenseInfoOffset) == 24, "32-bit record");
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, Cdb) == 28, "32-bit record");
static_assert(offsetof(PassThroughBuffer, sense) == kSenseOffset, "sense area");
static_assert(sizeof(PassThroughBuffer) == kPassThroughBytes, "request buffer");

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
