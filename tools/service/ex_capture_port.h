// The capture port on the extended capture interface (livescan_ex.h), its
// functions looked up in the capture library loaded at run time:
//
//  - the readers are kept as the hot-plug watch reports them, so that a
//    page polling the list costs the devices nothing;
//  - a reader is opened when a capture or a preview first needs it and
//    closed once neither has used it for a few seconds, so that other
//    programs may have it between uses;
//  - a capture is LSX_AutoCapture at the requested score (LSX_Capture for a
//    score of 0), with a cancel handle the service's Cancellation raises;
//  - a preview is the reader's one stream; its end by itself (the reader
//    removed, or no frame for a long while) is told to the service.
#pragma once

#include <memory>
#include <string>

#include "capture_port.h"
#include "livescan_ex.h"

namespace livescan::service {

// The extended interface's functions, as the library exports them.
struct ExFunctions {
    decltype(&LSX_GetVersion) GetVersion = nullptr;
    decltype(&LSX_ResultText) ResultText = nullptr;
    decltype(&LSX_ListReaders) ListReaders = nullptr;
    decltype(&LSX_OpenReader) OpenReader = nullptr;
    decltype(&LSX_CloseReader) CloseReader = nullptr;
    decltype(&LSX_GetReaderInfo) GetReaderInfo = nullptr;
    decltype(&LSX_Capture) Capture = nullptr;
    decltype(&LSX_AutoCapture) AutoCapture = nullptr;
    decltype(&LSX_StartPreview) StartPreview = nullptr;
    decltype(&LSX_StopPreview) StopPreview = nullptr;
    decltype(&LSX_NewCancel) NewCancel = nullptr;
    decltype(&LSX_RaiseCancel) RaiseCancel = nullptr;
    decltype(&LSX_FreeCancel) FreeCancel = nullptr;
    decltype(&LSX_WatchReaders) WatchReaders = nullptr;
    decltype(&LSX_StopWatching) StopWatching = nullptr;
};

// Looks up every function by name with `find`; the names not found, or
// empty when all were.
std::string ResolveExFunctions(ExFunctions& functions, void* (*find)(void* library, const char* name), void* library);

struct ExPortTimes {
    int idleCloseMs = 5000;   // a reader nobody used for this long is closed
    int stallFloorMs = 4000;  // a stream without a frame for this long (or 4 frame times) has ended
    int openDeadlineMs = 5000;
};

// The port over `functions` (which must stay valid for its life). Null with
// `error` when the library's interface is of another version or the
// hot-plug watch cannot start.
std::unique_ptr<CapturePort> MakeExCapturePort(const ExFunctions& functions, std::string& error,
                                               ExPortTimes times = {});

}  // namespace livescan::service
