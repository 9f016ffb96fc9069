// The library as the capture tool sees it: the 24 exported functions, each
// through a pointer. The native build points them at the functions it is
// linked with; the Windows build resolves them in livescan.dll at run time.
#pragma once

#include "livescan.h"

// Every export with its ordinal, in ordinal order.
// clang-format off
#define LIVESCAN_EXPORTS(X)                                                                        \
    X(Init, 1) X(Close, 2) X(GetChannelCount, 3) X(SetBright, 4) X(SetContrast, 5) X(GetBright, 6) \
    X(GetContrast, 7) X(GetMaxImageSize, 8) X(GetCaptWindow, 9) X(SetCaptWindow, 10) X(Setup, 11) \
    X(BeginCapture, 12) X(GetFPRawData, 13) X(GetFPBmpData, 14) X(EndCapture, 15)                 \
    X(IsSupportSetup, 16) X(GetVersion, 17) X(GetDesc, 18) X(GetErrorInfo, 19)                    \
    X(SetBufferEmpty, 20) X(GetDeviceSerialNumber, 21) X(SetBeep, 22) X(CheckFinger, 23)          \
    X(RawToBmp, 24)
// clang-format on

struct LivescanApi {
#define LIVESCAN_API_SLOT(name, ordinal) decltype(&LIVESCAN_##name) name = nullptr;
    LIVESCAN_EXPORTS(LIVESCAN_API_SLOT)
#undef LIVESCAN_API_SLOT
};
