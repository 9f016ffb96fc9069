// The 24 exported functions: thin shims over the session. No exception
// crosses this boundary.
#include <cstring>

#include "capture/capture_context.h"
#include "capture/session.h"
#include "capture/texts.h"
#include "image/bmp.h"
#include "image/frame_ops.h"
#include "image/tone_curve.h"
#include "livescan.h"
#include "platform/platform.h"

using namespace livescan;

namespace {

constexpr int kSerialBytes = 64;

int Clamp(int value) {
    return value < 0 ? 0 : (value > 255 ? 255 : value);
}

void Trace(const char* /*format*/, ...) {}

}  // namespace

extern "C" {

int LIVESCAN_API LIVESCAN_Init(void) {
    const SessionCall call;
    if (!call.Entered()) return -4;
    try {
        return SessionInit(TheContext());
    } catch (...) {
        return -4;
    }
}

int LIVESCAN_API LIVESCAN_Close(void) {
    const SessionCall call;
    if (!call.Entered()) return 1;
    try {
        SessionClose(TheContext());
    } catch (...) {
    }
    return 1;
}

int LIVESCAN_API LIVESCAN_GetChannelCount(void) {
    return 1;
}

int LIVESCAN_API LIVESCAN_SetBright(int, int brightness) {
    const SessionCall call;
    if (!call.Entered()) return -9;
    CaptureContext& context = TheContext();
    {
        std::lock_guard<std::mutex> hold(context.curveGuard);
        context.brightness = Clamp(brightness);
    }
    UpdateToneCurve(context, false);
    return 1;
}

int LIVESCAN_API LIVESCAN_SetContrast(int, int contrast) {
    const SessionCall call;
    if (!call.Entered()) return -9;
    CaptureContext& context = TheContext();
    {
        std::lock_guard<std::mutex> hold(context.curveGuard);
        context.contrast = Clamp(contrast);
    }
    UpdateToneCurve(context, false);
    return 1;
}

int LIVESCAN_API LIVESCAN_GetBright(int, int* brightness) {
    const SessionCall call;
    if (!call.Entered()) return -9;
    CaptureContext& context = TheContext();
    std::lock_guard<std::mutex> hold(context.curveGuard);
    if (brightness != nullptr) *brightness = context.brightness;
    return 1;
}

int LIVESCAN_API LIVESCAN_GetContrast(int, int* contrast) {
    const SessionCall call;
    if (!call.Entered()) return -9;
    CaptureContext& context = TheContext();
    std::lock_guard<std::mutex> hold(context.curveGuard);
    if (contrast != nullptr) *contrast = context.contrast;
    return 1;
}

int LIVESCAN_API LIVESCAN_GetMaxImageSize(int, int* width, int* height) {
    if (width != nullptr) *width = kOutputWidth;
    if (height != nullptr) *height = kOutputHeight;
    return 1;
}

int LIVESCAN_API LIVESCAN_GetCaptWindow(int, int* x, int* y, int* width, int* height) {
    if (x != nullptr) *x = 0;
    if (y != nullptr) *y = 0;
    if (width != nullptr) *width = kOutputWidth;
    if (height != nullptr) *height = kOutputHeight;
    return 1;
}

int LIVESCAN_API LIVESCAN_SetCaptWindow(int, int, int, int width, int height) {
    return (width == kOutputWidth && height == kOutputHeight) ? 1 : -1;
}

int LIVESCAN_API LIVESCAN_Setup(void) {
    return -3;
}

int LIVESCAN_API LIVESCAN_BeginCapture(int) {
    return 1;
}

int LIVESCAN_API LIVESCAN_GetFPRawData(int, unsigned char* image) {
    const SessionCall call;
    if (!call.Entered()) return -4;
    Platform& os = Os();
    const std::uint32_t start = os.TickCount();
    Trace("[%d] 开始时间...\n", 316);
    int result;
    bool imageMade = false;
    try {
        result = CaptureWithRetry(TheContext(), image, false, &imageMade);
    } catch (...) {
        result = -4;
    }
    Trace("[%d] 获取图像耗时[%d]毫秒\n", 320, static_cast<int>(os.TickCount() - start));
    // An attempt that wrote the image put it through the raw-data tone map on
    // the way; otherwise the map goes over the buffer as it stands.
    if (!imageMade) RawToneMap(image, kOutputWidth, kOutputHeight);
    Trace("[%d] 结束时间..., 耗时[%d]毫秒\n", 324, static_cast<int>(os.TickCount() - start));
    return result < 0 ? result : 1;
}

int LIVESCAN_API LIVESCAN_GetFPBmpData(int, unsigned char* bmp) {
    const SessionCall call;
    if (!call.Entered()) return -4;
    try {
        return CaptureWithRetry(TheContext(), bmp, true);
    } catch (...) {
        return -4;
    }
}

int LIVESCAN_API LIVESCAN_EndCapture(int) {
    return 1;
}

int LIVESCAN_API LIVESCAN_IsSupportSetup(void) {
    return 0;
}

int LIVESCAN_API LIVESCAN_GetVersion(void) {
    return 4002;
}

int LIVESCAN_API LIVESCAN_GetDesc(char* description) {
    const SessionCall call;
    if (!call.Entered()) return -9;
    try {
        return GetDescription(description);
    } catch (...) {
        return -9;
    }
}

int LIVESCAN_API LIVESCAN_GetErrorInfo(int error, char* text) {
    try {
        return GetErrorText(error, text);
    } catch (...) {
        return -9;
    }
}

int LIVESCAN_API LIVESCAN_SetBufferEmpty(unsigned char* buffer, int size) {
    if (buffer == nullptr || size < 0) return -1;
    std::memset(buffer, 0, static_cast<std::size_t>(size));
    return 1;
}

int LIVESCAN_API LIVESCAN_GetDeviceSerialNumber(int, unsigned char* serial) {
    if (serial == nullptr) return -1;
    const SessionCall call;
    if (!call.Entered()) return -9;
    std::memcpy(serial, DeviceInfo, kSerialBytes);
    return 1;
}

int LIVESCAN_API LIVESCAN_SetBeep(int, int beepType) {
    if (beepType < 0 || beepType > 2) return -1;
    const SessionCall call;
    if (!call.Entered()) return -4;
    try {
        return BeepWithRetry(TheContext(), beepType);
    } catch (...) {
        return -4;
    }
}

int LIVESCAN_API LIVESCAN_CheckFinger(int, int* state) {
    if (state == nullptr) return -1;
    const SessionCall call;
    if (!call.Entered()) return -9;
    int result;
    try {
        result = GuardedFingerCheck(TheContext());
    } catch (...) {
        result = -9;
    }
    if (result == -5) {
        *state = 0;
        return 1;
    }
    if (result >= 1) {
        *state = 1;
        return 1;
    }
    return result == 0 ? 1 : -9;
}

int LIVESCAN_API LIVESCAN_RawToBmp(const unsigned char* image, unsigned char* bmp, int* bmpSize) {
    if (image == nullptr || bmp == nullptr || bmpSize == nullptr) return -1;
    std::int32_t size = 0;
    EncodeBmp(image, kOutputWidth, kOutputHeight, bmp, &size);
    *bmpSize = size;
    return 1;
}

}  // extern "C"
