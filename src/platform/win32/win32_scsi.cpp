#include "platform/win32/win32_scsi.h"

#include <cstring>

#include "platform/win32/win32_overlapped.h"
#include "platform/win32/win32_platform.h"

namespace livescan::win32 {

void BuildPassThrough(const ScsiRequest& request, PassThroughBuffer& buffer) {
    std::memset(&buffer, 0, sizeof(buffer));
    SCSI_PASS_THROUGH_DIRECT& r = buffer.record;
    r.Length = static_cast<USHORT>(kRecordBytes);
    r.ScsiStatus = 0;
    r.PathId = 0;
    r.TargetId = kTargetId;
    r.Lun = 0;
    r.CdbLength = request.cdbLength;
    r.SenseInfoLength = kSenseLength;
    r.DataIn = request.dataIn ? SCSI_IOCTL_DATA_IN : SCSI_IOCTL_DATA_OUT;
    r.DataTransferLength = request.length;
    r.TimeOutValue = request.timeoutSeconds;
    r.DataBuffer = request.data;
    r.SenseInfoOffset = static_cast<ULONG>(kSenseOffset);
    std::memcpy(r.Cdb, request.cdb, sizeof(r.Cdb));
}

IoStatus PassThroughOutcome(bool completed, const SCSI_PASS_THROUGH_DIRECT& returned, std::uint32_t asked,
                            std::uint32_t& moved) {
    moved = 0;
    if (!completed) return IoStatus::Failed;
    // A command the device ended with any status but good (a CHECK
    // CONDITION above all) did not do what was asked, whatever it moved.
    if (returned.ScsiStatus != kScsiStatusGood) return IoStatus::Failed;
    moved = returned.DataTransferLength < asked ? returned.DataTransferLength : asked;
    return IoStatus::Done;
}

namespace {

struct PassThroughCall {
    PassThroughBuffer* in;
    PassThroughBuffer* out;
    bool clean;  // the driver left no error behind a call that completed at once
};

BOOL StartPassThrough(HANDLE handle, OVERLAPPED& ov, void* context) {
    auto* call = static_cast<PassThroughCall*>(context);
    // A driver may report success and still leave an error behind; only a
    // clean last error counts, so it is cleared first and read at once.
    SetLastError(0);
    const BOOL ok = DeviceIoControl(handle, kPassThroughDirect, call->in, sizeof(PassThroughBuffer), call->out,
                                    sizeof(PassThroughBuffer), nullptr, &ov);
    call->clean = GetLastError() == 0;
    return ok;
}

}  // namespace

IoStatus Win32Platform::ScsiPassThrough(OsHandle handle, const ScsiRequest& request, std::uint32_t waitMs,
                                        OsHandle stop, std::uint32_t& moved) {
    moved = 0;
    PassThroughBuffer in;
    BuildPassThrough(request, in);
    PassThroughBuffer out = in;
    PassThroughCall call{&in, &out, true};
    DWORD returned = 0;
    const IoStatus status = RunOverlapped(AsHandle(handle), stop, waitMs, StartPassThrough, &call, returned);
    if (status != IoStatus::Done) return status;
    return PassThroughOutcome(call.clean, out.record, request.length, moved);
}

}  // namespace livescan::win32
