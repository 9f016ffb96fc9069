// Images of any content, size and resolution through the image library's
// quality functions, as a caller hands them over: records with a null
// image, result or map, sizes of zero, below the smallest judged, above the
// largest or far beyond, resolutions it cannot judge, maps too small. A call
// must answer one of its statuses and never read past the pixels it was
// given; on success every value lies in its range and the map, the result
// and the features agree, the same on a second call.
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_input.h"
#include "livescan_image.h"

namespace {

using livescan::fuzz::FuzzInput;

void Check(bool holds) {
    if (!holds) std::abort();
}

bool KnownStatus(int s) {
    return s == LSI_OK || s == LSI_ERR_ARGUMENT || s == LSI_ERR_MEMORY || s == LSI_ERR_UNSUPPORTED ||
           s == LSI_ERR_TOO_LARGE;
}

int Side(FuzzInput& in) {
    const std::uint16_t v = in.U16();
    // Mostly sizes it judges; now and then one it must refuse unread.
    switch (v >> 12) {
    case 0: return 0;
    case 1: return -static_cast<int>(v & 0xFFF);
    case 2: return 4097 + (v & 0xFFF);
    case 3: return INT_MAX - (v & 0xFF);
    case 4: return 1 + (v & 0x7F);   // up to 128, now and then
    default: return 1 + (v & 0x3F);  // up to 64
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput in(data, size);
    const std::uint8_t mode = in.Byte();
    const int width = Side(in), height = Side(in);
    const int ppi = 300 + in.Byte() * 2;  // 300 to 810: 450 to 550 are judged
    const bool valid = width > 0 && height > 0 && width <= 4096 && height <= 4096;
    // The image's bytes: the rest of the input, repeated to fill it, in a
    // buffer of exactly its size, so that any read beyond it is caught.
    std::vector<std::uint8_t> pixels;
    if (valid) {
        pixels.resize(static_cast<std::size_t>(width) * height);
        const std::size_t rest = in.Remaining();
        for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = rest > 0 ? data[size - rest + i % rest] : 0;
    }
    LSI_Image image{pixels.empty() ? nullptr : pixels.data(), width, height, ppi};
    LSI_Quality q;
    std::memset(&q, 0xA5, sizeof q);
    q.size = (mode & 0x10) != 0 ? 8 : static_cast<int>(sizeof q);
    int mapWidth = 0, mapHeight = 0;
    const int sized = LSI_QualityMapSize(width, height, &mapWidth, &mapHeight);
    Check(KnownStatus(sized) && (sized == LSI_OK) == valid);
    std::vector<unsigned char> map;
    int mapBytes = 0;
    if ((mode & 0x04) != 0 && sized == LSI_OK) {
        mapBytes = mapWidth * mapHeight - ((mode & 0x08) != 0 ? 1 : 0);
        map.resize(static_cast<std::size_t>(mapBytes > 0 ? mapBytes : 0));
    }
    const LSI_Image* record = (mode & 0x01) != 0 ? nullptr : &image;
    LSI_Quality* result = (mode & 0x02) != 0 ? nullptr : &q;
    const int status = LSI_MeasureQuality(record, result, map.empty() ? nullptr : map.data(), mapBytes);
    Check(KnownStatus(status));
    Check(status == LSI_OK || LSI_LastErrorDetail()[0] != '\0');
    if (status != LSI_OK) return 0;
    Check(record != nullptr && result != nullptr && valid && ppi >= 450 && ppi <= 550);
    Check(q.score >= 0 && q.score <= 100 && (q.flags & ~0x3F) == 0);
    Check(q.mapWidth == mapWidth && q.mapHeight == mapHeight);
    Check(q.foregroundPixels >= 0 && q.foregroundPixels <= width * height);
    Check(q.usableMinutiae >= 0 && q.usableMinutiae <= q.minutiae);
    for (int v : {q.noFinger, q.placement, q.dryness, q.wetness, q.lightness, q.motion, q.edgeShare})
        Check(v >= 0 && v <= 1000);
    for (unsigned char v : map) Check(v <= 100);
    char text[160];
    Check(LSI_QualityText(&q, text, sizeof text) > 0);

    // Now and then the allocated map, or the features, give the same
    // answers again.
    if ((mode & 0x60) == 0) return 0;
    LSI_Quality again{};
    again.size = sizeof again;
    if ((mode & 0x20) != 0) {
        unsigned char* allocated = nullptr;
        Check(LSI_MeasureQualityMap(&image, &again, &allocated) == LSI_OK && allocated != nullptr);
        if (!map.empty()) Check(std::memcmp(allocated, map.data(), map.size()) == 0);
        LSI_Free(allocated);
    } else {
        std::vector<int> features(static_cast<std::size_t>(LSI_QualityFeatureCount()));
        Check(LSI_QualityFeatures(&image, &again, features.data(), static_cast<int>(features.size())) ==
              LSI_QualityFeatureCount());
        Check(features[0] == q.foregroundPixels);
    }
    Check(std::memcmp(&again, &q, sizeof q) == 0);
    return 0;
}
