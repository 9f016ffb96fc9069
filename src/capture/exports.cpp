// The 24 exported functions: thin shims over the session, where the
// session's results become the interface's codes (the texts' own codes, -1
// and -6, come from texts.cpp). No exception crosses this boundary but the
// unwinding of a cancelled thread (platform/thread_cancel.h).
#include <cstring>

#include "capture/capture_context.h"
#include "capture/process_session.h"
#include "capture/retry_loops.h"
#include "capture/session.h"
#include "capture/texts.h"
#include "capture/tone_settings.h"
#include "device/sensor_identity.h"
#include "image/bmp.h"
#include "image/frame_ops.h"
#include "image/tone_curve.h"
#include "livescan.h"
#include "platform/platform.h"
#include "platform/thread_cancel.h"

using namespace livescan;

namespace {

int Code(RetryResult result) {
    switch (result) {
    case RetryResult::Done: return LIVESCAN_SUCCESS;
    case RetryResult::BadArgument: return LIVESCAN_ERR_PARAMETER;
    case RetryResult::NoDevice: break;
    }
    return LIVESCAN_ERR_NO_DEVICE;
}

// The capture's trace. The library keeps no log, so Trace writes nothing;
// LIVESCAN_GetFPRawData still hands it its three timing messages, each
// behind the number of its trace point: the start ("start time..."), the
// capture's time ("getting the image took n ms") and the end ("end time...,
// n ms taken"). A debugger's breakpoint on Trace sees them in that order.
constexpr int kTraceStart = 316;
constexpr int kTraceCaptured = 320;
constexpr int kTraceEnd = 324;

void Trace(const char* /*format*/, ...) {
}

}  // namespace

extern "C" {

int LIVESCAN_API LIVESCAN_Init(void) {
    const SessionCall call;
    if (!call.Entered()) return LIVESCAN_ERR_NO_DEVICE;
    try {
        return SessionInit(TheContext()) ? LIVESCAN_SUCCESS : LIVESCAN_ERR_NO_DEVICE;
    } catch (const ThreadCancelled&) {
        throw;
    } catch (...) {
        return LIVESCAN_ERR_NO_DEVICE;
    }
}

int LIVESCAN_API LIVESCAN_Close(void) {
    const SessionCall call;
    if (!call.Entered()) return LIVESCAN_SUCCESS;
    try {
        SessionClose(TheContext());
    } catch (const ThreadCancelled&) {
        throw;
    } catch (...) {
    }
    return LIVESCAN_SUCCESS;
}

int LIVESCAN_API LIVESCAN_GetChannelCount(void) {
    return 1;
}

int LIVESCAN_API LIVESCAN_SetBright(int, int brightness) {
    const SessionCall call;
    if (!call.Entered()) return LIVESCAN_ERR_OTHER;
    SetBrightness(TheContext(), brightness);
    return LIVESCAN_SUCCESS;
}

int LIVESCAN_API LIVESCAN_SetContrast(int, int contrast) {
    const SessionCall call;
    if (!call.Entered()) return LIVESCAN_ERR_OTHER;
    SetContrast(TheContext(), contrast);
    return LIVESCAN_SUCCESS;
}

int LIVESCAN_API LIVESCAN_GetBright(int, int* brightness) {
    const SessionCall call;
    if (!call.Entered()) return LIVESCAN_ERR_OTHER;
    const int value = Brightness(TheContext());
    if (brightness != nullptr) *brightness = value;
    return LIVESCAN_SUCCESS;
}

int LIVESCAN_API LIVESCAN_GetContrast(int, int* contrast) {
    const SessionCall call;
    if (!call.Entered()) return LIVESCAN_ERR_OTHER;
    const int value = Contrast(TheContext());
    if (contrast != nullptr) *contrast = value;
    return LIVESCAN_SUCCESS;
}

int LIVESCAN_API LIVESCAN_GetMaxImageSize(int, int* width, int* height) {
    if (width != nullptr) *width = LIVESCAN_IMAGE_WIDTH;
    if (height != nullptr) *height = LIVESCAN_IMAGE_HEIGHT;
    return LIVESCAN_SUCCESS;
}

int LIVESCAN_API LIVESCAN_GetCaptWindow(int, int* x, int* y, int* width, int* height) {
    if (x != nullptr) *x = 0;
    if (y != nullptr) *y = 0;
    if (width != nullptr) *width = LIVESCAN_IMAGE_WIDTH;
    if (height != nullptr) *height = LIVESCAN_IMAGE_HEIGHT;
    return LIVESCAN_SUCCESS;
}

int LIVESCAN_API LIVESCAN_SetCaptWindow(int, int, int, int width, int height) {
    return (width == LIVESCAN_IMAGE_WIDTH && height == LIVESCAN_IMAGE_HEIGHT) ? LIVESCAN_SUCCESS
                                                                              : LIVESCAN_ERR_PARAMETER;
}

int LIVESCAN_API LIVESCAN_Setup(void) {
    return LIVESCAN_ERR_NOT_IMPL;
}

int LIVESCAN_API LIVESCAN_BeginCapture(int) {
    return LIVESCAN_SUCCESS;
}

int LIVESCAN_API LIVESCAN_GetFPRawData(int, unsigned char* image) {
    const SessionCall call;
    if (!call.Entered()) return LIVESCAN_ERR_NO_DEVICE;
    Platform& os = Os();
    const std::uint32_t start = os.TickCount();
    Trace("[%d] 开始时间...\n", kTraceStart);
    int result;
    bool imageMade = false;
    try {
        result = Code(CaptureWithRetry(TheContext(), image, false, &imageMade));
    } catch (const ThreadCancelled&) {
        throw;
    } catch (...) {
        result = LIVESCAN_ERR_NO_DEVICE;
    }
    Trace("[%d] 获取图像耗时[%d]毫秒\n", kTraceCaptured, static_cast<int>(os.TickCount() - start));
    // An attempt that wrote the image put it through the raw-data tone map on
    // the way; otherwise the map goes over the buffer as it stands.
    if (!imageMade) RawToneMap(image, kOutputWidth, kOutputHeight);
    Trace("[%d] 结束时间..., 耗时[%d]毫秒\n", kTraceEnd, static_cast<int>(os.TickCount() - start));
    return result;
}

int LIVESCAN_API LIVESCAN_GetFPBmpData(int, unsigned char* bmp) {
    const SessionCall call;
    if (!call.Entered()) return LIVESCAN_ERR_NO_DEVICE;
    try {
        return Code(CaptureWithRetry(TheContext(), bmp, true));
    } catch (const ThreadCancelled&) {
        throw;
    } catch (...) {
        return LIVESCAN_ERR_NO_DEVICE;
    }
}

int LIVESCAN_API LIVESCAN_EndCapture(int) {
    return LIVESCAN_SUCCESS;
}

int LIVESCAN_API LIVESCAN_IsSupportSetup(void) {
    return LIVESCAN_NO_SETUP;
}

int LIVESCAN_API LIVESCAN_GetVersion(void) {
    return LIVESCAN_VERSION;
}

int LIVESCAN_API LIVESCAN_GetDesc(char* description) {
    const SessionCall call;
    if (!call.Entered()) return LIVESCAN_ERR_OTHER;
    try {
        std::uint8_t info[kDeviceInfoBlockBytes];
        ReadDeviceInfo(TheContext(), info);
        return GetDescription(info, description);
    } catch (const ThreadCancelled&) {
        throw;
    } catch (...) {
        return LIVESCAN_ERR_OTHER;
    }
}

int LIVESCAN_API LIVESCAN_GetErrorInfo(int error, char* text) {
    try {
        return GetErrorText(error, text);
    } catch (const ThreadCancelled&) {
        throw;
    } catch (...) {
        return LIVESCAN_ERR_OTHER;
    }
}

int LIVESCAN_API LIVESCAN_SetBufferEmpty(unsigned char* buffer, int size) {
    if (buffer == nullptr || size < 0) return LIVESCAN_ERR_PARAMETER;
    std::memset(buffer, 0, static_cast<std::size_t>(size));
    return LIVESCAN_SUCCESS;
}

int LIVESCAN_API LIVESCAN_GetDeviceSerialNumber(int, unsigned char* serial) {
    if (serial == nullptr) return LIVESCAN_ERR_PARAMETER;
    const SessionCall call;
    if (!call.Entered()) return LIVESCAN_ERR_OTHER;
    static_assert(LIVESCAN_SERIAL_BYTES == kDeviceInfoBlockBytes, "the serial block is the information block");
    ReadDeviceInfo(TheContext(), serial);
    return LIVESCAN_SUCCESS;
}

int LIVESCAN_API LIVESCAN_SetBeep(int, int beepType) {
    if (beepType < 0 || beepType > 2) return LIVESCAN_ERR_PARAMETER;
    const SessionCall call;
    if (!call.Entered()) return LIVESCAN_ERR_NO_DEVICE;
    try {
        return Code(BeepWithRetry(TheContext(), beepType));
    } catch (const ThreadCancelled&) {
        throw;
    } catch (...) {
        return LIVESCAN_ERR_NO_DEVICE;
    }
}

int LIVESCAN_API LIVESCAN_CheckFinger(int, int* state) {
    if (state == nullptr) return LIVESCAN_ERR_PARAMETER;
    const SessionCall call;
    if (!call.Entered()) return LIVESCAN_ERR_OTHER;
    FingerAnswer answer;
    try {
        answer = GuardedFingerCheck(TheContext());
    } catch (const ThreadCancelled&) {
        throw;
    } catch (...) {
        answer = FingerAnswer::Failed;
    }
    switch (answer) {
    case FingerAnswer::Present: *state = 1; return LIVESCAN_SUCCESS;
    case FingerAnswer::Absent: *state = 0; return LIVESCAN_SUCCESS;
    case FingerAnswer::NoAnswer: return LIVESCAN_SUCCESS;
    case FingerAnswer::Failed: break;
    }
    return LIVESCAN_ERR_OTHER;
}

int LIVESCAN_API LIVESCAN_RawToBmp(const unsigned char* image, unsigned char* bmp, int* bmpSize) {
    if (image == nullptr || bmp == nullptr || bmpSize == nullptr) return LIVESCAN_ERR_PARAMETER;
    std::int32_t size = 0;
    EncodeBmp(image, kOutputWidth, kOutputHeight, bmp, &size);
    *bmpSize = size;
    return LIVESCAN_SUCCESS;
}

}  // extern "C"
