// The extended interface (livescan_ex.h) as the capture tool sees it: each
// function through a pointer, resolved by the host as LivescanApi is. A
// library without it leaves them null, and the tool's reader options say
// so.
#pragma once

#include "livescan_ex.h"

// Every function of the extended interface with its ordinal.
// clang-format off
#define LSX_FUNCTIONS(X)                                                                             \
    X(GetVersion, 25) X(ResultText, 26) X(FeedbackText, 27) X(ListReaders, 28) X(OpenReader, 29)     \
    X(CloseReader, 30) X(GetReaderInfo, 31) X(GetSerialBlock, 32) X(GetDescription, 33)               \
    X(GetBrightness, 34) X(SetBrightness, 35) X(GetContrast, 36) X(SetContrast, 37) X(Beep, 38)       \
    X(FingerPresent, 39) X(Capture, 40) X(AutoCapture, 41) X(StartPreview, 42) X(StopPreview, 43)     \
    X(NewCancel, 44) X(RaiseCancel, 45) X(ResetCancel, 46) X(FreeCancel, 47) X(WatchReaders, 48)      \
    X(StopWatching, 49)
// clang-format on

struct LsxApi {
#define LSX_API_SLOT(name, ordinal) decltype(&LSX_##name) name = nullptr;
    LSX_FUNCTIONS(LSX_API_SLOT)
#undef LSX_API_SLOT
    bool Complete() const {
        bool all = true;
#define LSX_API_HAS(name, ordinal) all = all && name != nullptr;
        LSX_FUNCTIONS(LSX_API_HAS)
#undef LSX_API_HAS
        return all;
    }
};
