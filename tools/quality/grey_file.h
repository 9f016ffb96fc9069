// Grey images from files for the quality tool: 8-bit BMP files (any row
// order, palette mapped to grey) and raw bytes of a size given.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quality_tool {

struct GreyFile {
    std::vector<std::uint8_t> pixels;  // row 0 at the top
    int width = 0, height = 0;
    int ppi = 0;  // from the BMP's resolution, 0 when it has none
};

// Reads `path`: a BMP file, or with width and height above 0 raw bytes of
// that size. False with `error` set when it cannot.
bool ReadGreyFile(const std::string& path, int rawWidth, int rawHeight, GreyFile& out, std::string& error);

}  // namespace quality_tool
