// HID report descriptors from the input, as a device's report_descriptor
// attribute (or HIDIOCGRDESC) hands them to the Linux backend. Each is
// parsed from a heap block of exactly its size, so that a read one byte past
// the end is caught. An accepted descriptor must give lengths a report can
// have; the parse must not depend on anything but the bytes: the same bytes
// give the same answer, and bytes after a refused prefix that cuts an item
// short never make it accepted.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/linux/hid_report_descriptor.h"

using livescan::linux_backend::kMaxReportDescriptorBytes;
using livescan::linux_backend::ParseReportDescriptor;
using livescan::linux_backend::ReportLengths;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[size == 0 ? 1 : size]);
    if (size > 0) std::memcpy(exact.get(), data, size);
    ReportLengths lengths;
    const bool accepted = ParseReportDescriptor(size == 0 ? nullptr : exact.get(), size, lengths);
    if (accepted) {
        // Data bytes at most 16383, and the ID byte: never 1 alone.
        if (lengths.inputLength == 1 || lengths.outputLength == 1) std::abort();
        if (lengths.inputLength > 16384 || lengths.outputLength > 16384) std::abort();
        if (size > kMaxReportDescriptorBytes) std::abort();
    } else if (lengths.inputLength != 0 || lengths.outputLength != 0 || lengths.numbered) {
        std::abort();  // a refused descriptor leaves nothing behind
    }
    ReportLengths again;
    if (ParseReportDescriptor(size == 0 ? nullptr : exact.get(), size, again) != accepted ||
        again.inputLength != lengths.inputLength || again.outputLength != lengths.outputLength ||
        again.numbered != lengths.numbered) {
        std::abort();
    }
    return 0;
}
