#include "image/bmp.h"

#include <cstddef>
#include <cstring>

namespace livescan {

namespace {

// Field offsets of the file header (14 bytes) and the information header (40).
constexpr int kOffSignature = 0;
constexpr int kOffFileSize = 2;
constexpr int kOffReserved = 6;
constexpr int kOffPixelOffset = 10;
constexpr int kOffInfoSize = 14;
constexpr int kOffWidth = 18;
constexpr int kOffHeight = 22;
constexpr int kOffPlanes = 26;
constexpr int kOffBitsPerPixel = 28;
constexpr int kOffCompression = 30;
constexpr int kOffPixelBytes = 34;
constexpr int kOffXPixelsPerMetre = 38;
constexpr int kOffYPixelsPerMetre = 42;
constexpr int kOffColoursUsed = 46;
constexpr int kOffImportantColours = 50;
constexpr int kOffPalette = 54;
static_assert(kOffPalette + 256 * 4 == kBmpHeaderBytes, "header and palette end where the pixels start");

// The capture's fixed header and the converter have always written slightly
// different resolutions (both about 500 dpi); hosts see each as it is.
constexpr std::uint32_t kFixedPixelsPerMetre = 19724;
constexpr std::uint32_t kEncodedPixelsPerMetre = 19685;

void Put16(std::uint8_t* at, std::uint32_t value) {
    at[0] = static_cast<std::uint8_t>(value);
    at[1] = static_cast<std::uint8_t>(value >> 8);
}

void Put32(std::uint8_t* at, std::uint32_t value) {
    at[0] = static_cast<std::uint8_t>(value);
    at[1] = static_cast<std::uint8_t>(value >> 8);
    at[2] = static_cast<std::uint8_t>(value >> 16);
    at[3] = static_cast<std::uint8_t>(value >> 24);
}

void WriteHeader(std::uint8_t* out, std::uint32_t width, std::uint32_t height, std::uint32_t pixelsPerMetre) {
    const std::uint32_t pixelBytes = width * height;
    out[kOffSignature] = 'B';
    out[kOffSignature + 1] = 'M';
    Put32(out + kOffFileSize, pixelBytes + kBmpHeaderBytes);
    Put32(out + kOffReserved, 0);
    Put32(out + kOffPixelOffset, kBmpHeaderBytes);
    Put32(out + kOffInfoSize, 40);
    Put32(out + kOffWidth, width);
    Put32(out + kOffHeight, height);
    Put16(out + kOffPlanes, 1);
    Put16(out + kOffBitsPerPixel, 8);
    Put32(out + kOffCompression, 0);
    Put32(out + kOffPixelBytes, pixelBytes);
    Put32(out + kOffXPixelsPerMetre, pixelsPerMetre);
    Put32(out + kOffYPixelsPerMetre, pixelsPerMetre);
    Put32(out + kOffColoursUsed, 0);
    Put32(out + kOffImportantColours, 0);
    std::uint8_t* entry = out + kOffPalette;
    for (std::uint32_t i = 0; i < 256; ++i, entry += 4) {
        entry[0] = entry[1] = entry[2] = static_cast<std::uint8_t>(i);
        entry[3] = 0;
    }
}

}  // namespace

int WriteFixedBmpHeader(std::uint8_t* buffer) {
    if (buffer == nullptr) return 0;
    // The same 1078 bytes for every capture: made once, then copied.
    struct Fixed {
        std::uint8_t bytes[kBmpHeaderBytes];
        Fixed() { WriteHeader(bytes, 256, 360, kFixedPixelsPerMetre); }
    };
    static const Fixed fixed;
    std::memcpy(buffer, fixed.bytes, sizeof fixed.bytes);
    return kBmpHeaderBytes;
}

void EncodeBmp(const std::uint8_t* source, int width, int height, std::uint8_t* destination, std::int32_t* fileSize) {
    // Rows of a multiple of 4 bytes need no padding; the rest is dropped.
    // A size below 4 (or not above 0) leaves the header alone.
    const int w = width > 0 ? width - width % 4 : 0;
    const int h = height > 0 ? height - height % 4 : 0;
    WriteHeader(destination, static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), kEncodedPixelsPerMetre);
    std::uint8_t* row = destination + kBmpHeaderBytes;
    for (int k = 0; k < h; ++k, row += w) {
        std::memcpy(row, source + static_cast<std::size_t>(height - 1 - k) * static_cast<std::size_t>(width),
                    static_cast<std::size_t>(w));
    }
    *fileSize =
        static_cast<std::int32_t>(static_cast<std::uint32_t>(w) * static_cast<std::uint32_t>(h) + kBmpHeaderBytes);
}

}  // namespace livescan
