// One fixed sequence of calls to the exports, as a host program makes them:
// Init, the information block, three finger checks, the three beeps, images
// in both forms and with a tone curve, Close, and a capture after Close. The
// results go to `transcript` as text lines and the images to files in the
// current directory (raw.bin, bmp.bin, curve.bin).
//
// The Windows host program runs it on livescan.dll under Wine; the device
// program runs it natively on the simulated platform for the expected results.
#pragma once

#include <cstdio>

#include "livescan.h"

namespace wine_hid {

struct Api {
    int(LIVESCAN_API* Init)(void);
    int(LIVESCAN_API* Close)(void);
    int(LIVESCAN_API* SetBright)(int, int);
    int(LIVESCAN_API* SetContrast)(int, int);
    int(LIVESCAN_API* GetFPRawData)(int, unsigned char*);
    int(LIVESCAN_API* GetFPBmpData)(int, unsigned char*);
    int(LIVESCAN_API* GetDeviceSerialNumber)(int, unsigned char*);
    int(LIVESCAN_API* SetBeep)(int, int);
    int(LIVESCAN_API* CheckFinger)(int, int*);
};

// Finger checks the scenario makes; the device answers them in turn from its
// finger script.
constexpr int kFingerChecks = 3;

// 0 when every step could be carried out (whatever the results), else 1.
int RunScenario(const Api& api, std::FILE* transcript);

}  // namespace wine_hid
