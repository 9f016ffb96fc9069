// The JP2 file's resolution boxes, which OpenJPEG neither writes nor reads:
// a `res ` superbox holding `resc` (capture) in the `jp2h` header box, in
// grid points per metre as numerator, denominator and decimal exponent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace livescan::records {

// Adds a `res ` box with `resc` of `perMetre` on both axes to the jp2h box
// of the JP2 file in `file`. False when the file has no jp2h box before its
// codestream.
bool AddCaptureResolution(std::vector<std::uint8_t>& file, std::uint32_t perMetre);

// The capture resolution of a JP2 file (else its display resolution), in
// pixels per metre on the horizontal axis; 0 when it has neither or the
// boxes are malformed.
double ReadResolution(const std::uint8_t* file, std::size_t size);

}  // namespace livescan::records
