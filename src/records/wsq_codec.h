// WSQ, the FBI's wavelet scalar quantisation for 500 ppi fingerprints, of
// our own (not a certified implementation).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "records/grey_image.h"

namespace livescan::records {

constexpr int kWsqMinSide = 32;

// `hundredths` of a bit per pixel, 10 to 800. The same image, rate and
// comment give the same bytes on every system.
Status EncodeWsq(const GreyView& image, int hundredths, const char* comment, std::vector<std::uint8_t>& out);

struct WsqInfo {
    std::string nistcom;                // the NIST_COM comment, if any
    std::vector<std::string> comments;  // the others
};

// ppi from NIST_COM's PPI, 0 when it is missing or -1.
Status DecodeWsq(const std::uint8_t* data, std::size_t size, GreyImage& out, WsqInfo* info = nullptr);

bool LooksLikeWsq(const std::uint8_t* data, std::size_t size);

}  // namespace livescan::records
