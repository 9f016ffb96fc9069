// The capture tool's reader options (--list-readers, --reader, --preview,
// --auto-capture) on the extended interface (livescan_ex.h).
#pragma once

#include <functional>
#include <string>

#include "lsx_api.h"
#include "options.h"

namespace capture_tool {

struct ReaderToolIo {
    std::function<void(const std::string&)> say;       // a line for the person, unless quiet
    std::function<void(const std::string&)> complain;  // an error, on the standard error stream
    bool quiet = false;
};

// Runs what `options` asks of the readers; the exit status.
int RunReaders(const Options& options, const LsxApi& api, const ReaderToolIo& io);

}  // namespace capture_tool
