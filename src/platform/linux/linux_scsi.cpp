#include "platform/linux/linux_scsi.h"

#include <sys/ioctl.h>

#include <cerrno>
#include <cstring>

#include "platform/linux/linux_platform.h"

namespace livescan::linux_backend {

namespace {

// The SCSI layer's words for a command that ran out of its time limit: the
// host adapter's DID_TIME_OUT, the driver's DRIVER_TIMEOUT (in the low four
// bits of driver_status, beside the suggestion bits).
constexpr unsigned short kHostTimedOut = 0x03;
constexpr unsigned short kDriverStatusMask = 0x0F;
constexpr unsigned short kDriverTimedOut = 0x06;

}  // namespace

void BuildSgRequest(const ScsiRequest& request, std::uint32_t limitMs, unsigned char* sense, sg_io_hdr_t& header) {
    std::memset(&header, 0, sizeof header);
    header.interface_id = 'S';
    header.dxfer_direction = request.length == 0 ? SG_DXFER_NONE : request.dataIn ? SG_DXFER_FROM_DEV : SG_DXFER_TO_DEV;
    header.cmd_len = request.cdbLength <= sizeof request.cdb ? request.cdbLength : sizeof request.cdb;
    header.mx_sb_len = kSenseBytes;
    header.dxfer_len = request.length;
    header.dxferp = request.data;
    header.cmdp = const_cast<unsigned char*>(request.cdb);
    header.sbp = sense;
    header.timeout = limitMs;
}

IoStatus SgOutcome(bool completed, const sg_io_hdr_t& returned, std::uint32_t asked, std::uint32_t& moved) {
    moved = 0;
    if (!completed) return IoStatus::Failed;
    // Status good from the device, nothing from the adapter (a timeout, a
    // reset, a device gone) and nothing from the driver; a command that any
    // of them ended did not do what was asked, whatever it moved.
    if (returned.host_status == kHostTimedOut || (returned.driver_status & kDriverStatusMask) == kDriverTimedOut) {
        return IoStatus::TimedOut;
    }
    if (returned.status != 0 || returned.host_status != 0 || returned.driver_status != 0) return IoStatus::Failed;
    const std::int64_t residue = returned.resid;
    const std::int64_t got = residue <= 0 ? asked : residue >= asked ? 0 : asked - residue;
    moved = static_cast<std::uint32_t>(got);
    return IoStatus::Done;
}

std::uint32_t SgLimitMs(std::uint32_t timeoutSeconds, std::uint32_t waitMs) {
    const std::uint64_t own = static_cast<std::uint64_t>(timeoutSeconds) * 1000u;
    const std::uint64_t limit = waitMs != kNoTimeLimit && waitMs < own ? waitMs : own;
    return limit > 0xFFFFFFFEu ? 0xFFFFFFFEu : static_cast<std::uint32_t>(limit);
}

IoStatus LinuxPlatform::ScsiPassThrough(OsHandle handle, const ScsiRequest& request, std::uint32_t waitMs,
                                        OsHandle stop, std::uint32_t& moved) {
    moved = 0;
    const int fd = handle >= 0 && handle <= 0x7FFFFFFF ? static_cast<int>(handle) : -1;
    if (fd < 0 || (request.data == nullptr && request.length > 0)) return IoStatus::Failed;
    // A stop raised before the command goes out keeps it from going out. One
    // in flight runs to its end or to the kernel's limit: SG_IO cannot be
    // woken by the stop, and sending the command is not undone by leaving.
    if (StopRaised(stop)) return IoStatus::Cancelled;
    unsigned char sense[kSenseBytes] = {};
    sg_io_hdr_t header;
    BuildSgRequest(request, SgLimitMs(request.timeoutSeconds, waitMs), sense, header);
    if (ioctl(fd, SG_IO, &header) != 0) {
        return errno == ENODEV || errno == ENXIO ? IoStatus::Closed : IoStatus::Failed;
    }
    return SgOutcome(true, header, request.length, moved);
}

}  // namespace livescan::linux_backend
