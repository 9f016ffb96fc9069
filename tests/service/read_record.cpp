// Reads an ISO/IEC 19794-4 record through the image library and prints what
// it holds as one JSON line, for the browser test's downloaded record; exit
// status 1 with the library's reason when it refuses the file.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "livescan_image.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: read_record FILE\n");
        return 2;
    }
    std::ifstream file(argv[1], std::ios::binary);
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    LSI_IsoRecord* record = nullptr;
    const int status = LSI_ReadIsoRecord(bytes.data(), static_cast<int>(bytes.size()), &record);
    if (status != LSI_OK) {
        std::fprintf(stderr, "%s: %s\n", LSI_StatusText(status), LSI_LastErrorDetail());
        return 1;
    }
    std::printf("{\"bytes\":%zu,\"edition\":%d,\"compression\":%d,\"views\":[", bytes.size(), record->edition,
                record->compression);
    for (int i = 0; i < record->viewCount; ++i) {
        const LSI_FingerView& view = record->views[i];
        long sum = 0;
        for (int p = 0; p < view.image.width * view.image.height; ++p) sum += view.image.pixels[p];
        std::printf("%s{\"width\":%d,\"height\":%d,\"ppi\":%d,\"quality\":%d,\"position\":%d,\"year\":%d,\"mean\":%ld}",
                    i ? "," : "", view.image.width, view.image.height, view.image.ppi, view.quality, view.position,
                    view.year, view.image.width > 0 ? sum / (view.image.width * view.image.height) : 0);
    }
    std::printf("]}\n");
    LSI_FreeIsoRecord(record);
    return 0;
}
