#include "scenario.h"

#include <vector>

namespace wine_hid {

namespace {

bool Save(const char* name, const std::vector<unsigned char>& bytes) {
    std::FILE* file = std::fopen(name, "wb");
    if (file == nullptr) return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && written;
}

}  // namespace

int RunScenario(const Api& api, std::FILE* transcript) {
    bool saved = true;
    std::fprintf(transcript, "init %d\n", api.Init());

    std::vector<unsigned char> serial(LIVESCAN_SERIAL_BYTES);
    std::fprintf(transcript, "serial %d ", api.GetDeviceSerialNumber(0, serial.data()));
    for (unsigned char b : serial) std::fprintf(transcript, "%02x", b);
    std::fprintf(transcript, "\n");

    for (int i = 0; i < kFingerChecks; ++i) {
        int state = -7;
        const int rc = api.CheckFinger(0, &state);
        std::fprintf(transcript, "finger %d %d\n", rc, state);
    }
    for (int beep : {0, 1, 2}) std::fprintf(transcript, "beep %d %d\n", beep, api.SetBeep(0, beep));

    std::vector<unsigned char> raw(LIVESCAN_IMAGE_BYTES);
    std::fprintf(transcript, "raw %d\n", api.GetFPRawData(0, raw.data()));
    saved = Save("raw.bin", raw) && saved;
    std::vector<unsigned char> bmp(LIVESCAN_BMP_BYTES);
    std::fprintf(transcript, "bmp %d\n", api.GetFPBmpData(0, bmp.data()));
    saved = Save("bmp.bin", bmp) && saved;
    api.SetBright(0, 170);
    api.SetContrast(0, 90);
    std::fprintf(transcript, "curve %d\n", api.GetFPBmpData(0, bmp.data()));
    saved = Save("curve.bin", bmp) && saved;

    std::fprintf(transcript, "close %d\n", api.Close());
    std::fprintf(transcript, "after-close %d\n", api.GetFPBmpData(0, bmp.data()));
    std::fflush(transcript);
    return saved ? 0 : 1;
}

}  // namespace wine_hid
