// The host side of the storage road test: fixed sequences of calls to the
// exports, as a host program makes them. The results go to `transcript` as
// text lines and the images to files in the current directory.
//
// The Windows host program runs them on livescan.dll under Wine, with the
// device behind our proxy service; storage_expect runs the session natively
// on the simulated platform for the expected results.
#pragma once

#include <cstdio>
#include <string>

#include "livescan.h"

namespace wine_storage {

struct Api {
    int(LIVESCAN_API* Init)(void);
    int(LIVESCAN_API* Close)(void);
    int(LIVESCAN_API* GetFPRawData)(int, unsigned char*);
    int(LIVESCAN_API* GetFPBmpData)(int, unsigned char*);
    int(LIVESCAN_API* GetDesc)(char*);
    int(LIVESCAN_API* GetDeviceSerialNumber)(int, unsigned char*);
    int(LIVESCAN_API* SetBeep)(int, int);
    // Returns once the proxy service is back after it went away; false when
    // it does not come back in time. Natively there is nothing to wait for.
    bool (*WaitForService)();
};

// The scenarios:
//   session  two Init/Close cycles, each with the information block, the
//            description, both image forms and the three beeps; then a
//            capture after Close           (raw1 bmp1 raw2 bmp2)
//   drop     Init, a raw capture during which the service drops the
//            connection (the session recovers), a BMP, Close  (raw bmp)
//   exit     Init, a raw capture during which the service ends (-4), another
//            capture, the service back, Init, a raw capture, Close  (raw)
//   absent   Init with no device to be had, Close
//   identity Init, the information block and the description, a BMP, Close
//            (bmp)
// 0 when every step could be carried out (whatever the results), else 1;
// 2 for an unknown scenario.
int RunScenario(const std::string& name, const Api& api, std::FILE* transcript);

}  // namespace wine_storage
