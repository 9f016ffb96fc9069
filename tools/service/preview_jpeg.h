// A preview frame as the browser shows it: the image as a JPEG (through
// libjpeg-turbo) with a band across its top that shows the frame's quality
// as a coloured bar and its number, and the feedback in a word or two.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "capture_port.h"

namespace livescan::service {

// The band's text is drawn in capitals, digits, '-' and ':'; any other
// character shows as a space. False with `error` when libjpeg fails.
bool PreviewJpeg(const Frame& frame, const std::string& label, int jpegQuality, std::vector<std::uint8_t>& jpeg,
                 std::string& error);

// The RGB pixels PreviewJpeg encodes (width * height * 3): the band drawn
// over the grey image. For the tests.
std::vector<std::uint8_t> PreviewPixels(const Frame& frame, const std::string& label);

}  // namespace livescan::service
