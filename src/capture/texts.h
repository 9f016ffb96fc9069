// The texts the library hands out: error sentences and the device
// description, built as GBK and converted in place to UTF-16LE.
#pragma once

namespace livescan {

// LIVESCAN_GetErrorInfo: -1 for a null buffer; 1 for a code with a text of
// its own; -6 otherwise. Writes at most 54 bytes.
int GetErrorText(int error, char* text);

// LIVESCAN_GetDesc: -1 for a null buffer, else 1. Writes at most 77 bytes.
int GetDescription(char* description);

// Converts a zero-terminated GBK text in place to UTF-16LE. Returns the
// units written, terminator included, or 0 (text left as it was).
int AnsiToWide(char* text);

}  // namespace livescan
