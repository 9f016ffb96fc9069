// The texts the library hands out: error sentences and the device
// description, built as GBK and converted in place to UTF-16LE.
#pragma once

#include <cstddef>
#include <cstdint>

namespace livescan {

// Most bytes each function writes into the caller's buffer.
constexpr std::size_t kErrorTextBytes = 54;
constexpr std::size_t kDescriptionBytes = 77;

// LIVESCAN_GetErrorInfo: -1 for a null buffer; 1 for a code with a text of
// its own; -6 otherwise. Writes at most kErrorTextBytes.
int GetErrorText(int error, char* text);

// LIVESCAN_GetDesc: the description of the device whose 64-byte
// information block is `info`. -1 for a null buffer, else 1. Writes at most
// kDescriptionBytes.
int GetDescription(const std::uint8_t* info, char* description);

// Converts a zero-terminated GBK (code page 936) text in place to UTF-16LE.
// Returns the units written, terminator included, or 0 (text left as it
// was): null text, nothing to convert, no memory for the conversion, or a
// UTF-16 form larger than `room` bytes.
int AnsiToWide(char* text, std::size_t room);
int AnsiToWide(char* text);

}  // namespace livescan
