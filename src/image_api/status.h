// The image library's status codes and the calling thread's error detail,
// for the code behind its exports.
#pragma once

#include <cstdarg>

namespace livescan::image {

enum class Status : int {
    Ok = 0,
    Argument = -1,
    Memory = -2,
    Unsupported = -3,
    Malformed = -4,
    TooLarge = -5,
    Internal = -9,
};

// Records why the calling thread's current call fails (printf-style, cut to
// a few hundred bytes) and returns `status`, so that a failure reads
// `return Fail(Status::Malformed, "record length %u ...", n);`.
#ifdef __MINGW32__
// MinGW's own printf, which carries out C99's formats (status.cpp is built
// with __USE_MINGW_ANSI_STDIO).
#define LIVESCAN_DETAIL_FORMAT gnu_printf
#else
#define LIVESCAN_DETAIL_FORMAT printf
#endif
Status Fail(Status status, const char* format, ...) __attribute__((format(LIVESCAN_DETAIL_FORMAT, 2, 3)));

// The calling thread's detail, "" once cleared.
const char* LastDetail();
void ClearDetail();

// The English text of a status code.
const char* StatusText(int status);

}  // namespace livescan::image
