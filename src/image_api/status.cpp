#include "image_api/status.h"

#include <cstdio>

namespace livescan::image {

namespace {

// A fixed array rather than a string: nothing to allocate or free per thread.
thread_local char detail[320];

}  // namespace

Status Fail(Status status, const char* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(detail, sizeof detail, format, arguments);
    va_end(arguments);
    return status;
}

const char* LastDetail() {
    return detail;
}

void ClearDetail() {
    detail[0] = '\0';
}

const char* StatusText(int status) {
    switch (static_cast<Status>(status)) {
    case Status::Ok: return "success";
    case Status::Argument: return "bad argument";
    case Status::Memory: return "out of memory";
    case Status::Unsupported: return "not supported";
    case Status::Malformed: return "malformed input";
    case Status::TooLarge: return "input too large";
    case Status::Internal: return "internal error";
    }
    return "unknown status";
}

}  // namespace livescan::image
