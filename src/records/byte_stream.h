// Big-endian byte writing and bounded reading for the record and codec
// layouts. A reader never reads past its end: a read beyond it fails and
// leaves the reader failed, so a parser checks once after a group of reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace livescan::records {

class ByteWriter {
public:
    void U8(unsigned value) { bytes_.push_back(static_cast<std::uint8_t>(value)); }
    void U16(unsigned value) {
        U8(value >> 8);
        U8(value);
    }
    void U24(std::uint32_t value) {
        U8(value >> 16);
        U16(value & 0xFFFF);
    }
    void U32(std::uint32_t value) {
        U16(value >> 16);
        U16(value & 0xFFFF);
    }
    void Bytes(const std::uint8_t* data, std::size_t size) { bytes_.insert(bytes_.end(), data, data + size); }
    void Bytes(const std::vector<std::uint8_t>& data) { Bytes(data.data(), data.size()); }
    // Overwrites `width` bytes at `offset` (already written) with `value`.
    void PatchU16(std::size_t offset, unsigned value) {
        bytes_[offset] = static_cast<std::uint8_t>(value >> 8);
        bytes_[offset + 1] = static_cast<std::uint8_t>(value);
    }
    void PatchU32(std::size_t offset, std::uint32_t value) {
        PatchU16(offset, value >> 16);
        PatchU16(offset + 2, value & 0xFFFF);
    }
    std::size_t Size() const { return bytes_.size(); }
    std::vector<std::uint8_t>& Bytes() { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
};

class ByteReader {
public:
    ByteReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    bool Failed() const { return failed_; }
    std::size_t Offset() const { return at_; }
    std::size_t Remaining() const { return size_ - at_; }
    const std::uint8_t* Here() const { return data_ + at_; }

    std::uint32_t U8() { return Take(1) ? data_[at_ - 1] : 0; }
    std::uint32_t U16() {
        if (!Take(2)) return 0;
        return static_cast<std::uint32_t>(data_[at_ - 2]) << 8 | data_[at_ - 1];
    }
    std::uint32_t U24() {
        const std::uint32_t high = U8();
        return high << 16 | U16();
    }
    std::uint32_t U32() {
        const std::uint32_t high = U16();
        return high << 16 | U16();
    }
    // Skips `n` bytes; fails (and skips nothing) when fewer remain.
    bool Skip(std::size_t n) { return Take(n); }

private:
    bool Take(std::size_t n) {
        if (failed_ || n > size_ - at_) {
            failed_ = true;
            return false;
        }
        at_ += n;
        return true;
    }

    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
    bool failed_ = false;
};

}  // namespace livescan::records
