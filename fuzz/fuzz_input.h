// The fuzzer's bytes, taken from the front as a device or service would
// answer. Reading past the end gives zeros and marks the input spent: the
// simulated peer then goes away, so that every retry loop ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace livescan::fuzz {

class FuzzInput {
public:
    FuzzInput(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    bool Spent() const { return spent_; }
    std::size_t Remaining() const { return size_ - at_; }

    std::uint8_t Byte() {
        if (at_ >= size_) {
            spent_ = true;
            return 0;
        }
        return data_[at_++];
    }
    std::uint16_t U16() {
        const std::uint16_t low = Byte();
        return static_cast<std::uint16_t>(low | (Byte() << 8));
    }
    std::uint32_t U32() {
        const std::uint32_t low = U16();
        return low | (static_cast<std::uint32_t>(U16()) << 16);
    }
    // Copies up to `n` bytes into `out`; the rest of `out` is zero. Returns
    // the bytes copied.
    std::size_t Take(std::uint8_t* out, std::size_t n) {
        const std::size_t k = n < Remaining() ? n : Remaining();
        if (k > 0) std::memcpy(out, data_ + at_, k);
        if (k < n) {
            std::memset(out + k, 0, n - k);
            spent_ = true;
        }
        at_ += k;
        return k;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
    bool spent_ = false;
};

}  // namespace livescan::fuzz
