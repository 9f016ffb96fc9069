#include "platform/linux/linux_text.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace livescan::linux_backend {

namespace {

// What a byte that starts no valid sequence becomes. One unit per such byte
// and at most one per valid sequence: the UTF-16 text never has more units
// than the GBK text has bytes, which is what lets callers size buffers from
// the byte count when the bytes come from a device.
constexpr std::uint16_t kSubstitute = u'?';

class Converter {
public:
    Converter() {
        handle_ = iconv_open("UTF-16LE", "CP936");
        if (handle_ == kNone) handle_ = iconv_open("UTF-16LE", "GBK");
    }
    ~Converter() {
        if (handle_ != kNone) iconv_close(handle_);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // The units of `length` bytes of `text`, no terminator; false when no
    // converter can be had or it fails for a reason other than the input.
    bool Run(const char* text, std::size_t length, std::vector<std::uint16_t>& units) {
        if (handle_ == kNone) return false;
        // Two bytes of output per input byte hold every substitute and every
        // valid sequence; twice that leaves room for a converter that
        // answers with surrogate pairs, caught below.
        std::vector<char> output(4 * length + 4);
        char* in = const_cast<char*>(text);
        std::size_t inLeft = length;
        char* next = output.data();
        std::size_t outLeft = output.size();
        while (inLeft > 0) {
            if (iconv(handle_, &in, &inLeft, &next, &outLeft) != static_cast<std::size_t>(-1)) break;
            if (errno != EILSEQ && errno != EINVAL) return false;
            if (outLeft < 2) return false;
            *next++ = static_cast<char>(kSubstitute & 0xFF);
            *next++ = static_cast<char>(kSubstitute >> 8);
            outLeft -= 2;
            ++in;
            --inLeft;
            iconv(handle_, nullptr, nullptr, nullptr, nullptr);
        }
        const std::size_t produced = static_cast<std::size_t>(next - output.data()) / 2;
        if (produced > length) return false;
        units.resize(produced);
        for (std::size_t i = 0; i < produced; ++i) {
            const auto low = static_cast<unsigned char>(output[2 * i]);
            const auto high = static_cast<unsigned char>(output[2 * i + 1]);
            units[i] = static_cast<std::uint16_t>(low | (high << 8));
        }
        return true;
    }

private:
    static inline const iconv_t kNone = reinterpret_cast<iconv_t>(-1);
    iconv_t handle_;
};

}  // namespace

int Gbk936ToUtf16(const char* text, std::uint16_t* out, int capacity) {
    if (text == nullptr || capacity < 0 || (capacity > 0 && out == nullptr)) return 0;
    std::vector<std::uint16_t> units;
    Converter converter;
    if (!converter.Run(text, std::strlen(text), units)) return 0;
    units.push_back(0);
    const int needed = static_cast<int>(units.size());
    if (capacity == 0) return needed;
    if (capacity < needed) return 0;
    std::memcpy(out, units.data(), units.size() * sizeof(std::uint16_t));
    return needed;
}

}  // namespace livescan::linux_backend
