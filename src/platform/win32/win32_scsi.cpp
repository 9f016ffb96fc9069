#include "platform/win32/win32_scsi.h"

#include <cstring>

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

bool Win32Platform::ScsiPassThrough(OsHandle handle, const ScsiRequest& request) {
    PassThroughBuffer in;
    BuildPassThrough(request, in);
    PassThroughBuffer out = in;
    DWORD returned = 0;
    // A driver may report success and still leave an error behind; only a
    // clean last error counts, so it is cleared first and read at once.
    SetLastError(0);
    const BOOL ok =
        DeviceIoControl(AsHandle(handle), kPassThroughDirect, &in, sizeof(in), &out, sizeof(out), &returned, nullptr);
    const DWORD error = GetLastError();
    return ok != 0 && error == 0;
}

}  // namespace livescan::win32
