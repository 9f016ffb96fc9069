#include "records/jp2_boxes.h"

#include <cstring>

#include "records/byte_stream.h"

namespace livescan::records {

namespace {

constexpr std::uint32_t Tag(const char (&name)[5]) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(name[0])) << 24 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(name[1])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(name[2])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(name[3]));
}

struct Box {
    std::uint32_t type = 0;
    std::size_t start = 0;    // of the box's header
    std::size_t content = 0;  // of its content
    std::size_t end = 0;      // one past its last byte
};

// The box at `at` within [at, limit), or false when its header breaks the bounds.
bool NextBox(const std::uint8_t* data, std::size_t at, std::size_t limit, Box& box) {
    ByteReader r(data + at, limit - at);
    std::uint64_t length = r.U32();
    box.type = r.U32();
    std::size_t header = 8;
    if (length == 1) {
        const std::uint64_t high = r.U32();
        length = high << 32 | r.U32();
        header = 16;
    } else if (length == 0) {
        length = limit - at;  // to the end of the file
    }
    if (r.Failed() || length < header || length > limit - at) return false;
    box.start = at;
    box.content = at + header;
    box.end = at + static_cast<std::size_t>(length);
    return true;
}

// The value N / D * 10^E of a resolution record's horizontal part.
double HorizontalResolution(const std::uint8_t* record, std::size_t size) {
    if (size < 10) return 0;
    ByteReader r(record, size);
    r.Skip(4);  // vertical numerator and denominator
    const double numerator = r.U16();
    const double denominator = r.U16();
    r.Skip(1);  // vertical exponent
    const int exponent = static_cast<std::int8_t>(r.U8());
    if (denominator == 0 || exponent < -20 || exponent > 20) return 0;
    double value = numerator / denominator;
    for (int i = 0; i < exponent; ++i) value *= 10;
    for (int i = 0; i > exponent; --i) value /= 10;
    return value;
}

}  // namespace

bool AddCaptureResolution(std::vector<std::uint8_t>& file, std::uint32_t perMetre) {
    // The numerator is 16 bits: a larger rate is written with an exponent.
    int exponent = 0;
    while (perMetre > 0xFFFF) {
        perMetre = (perMetre + 5) / 10;
        ++exponent;
    }
    ByteWriter box;
    box.U32(26);
    box.U32(Tag("res "));
    box.U32(18);
    box.U32(Tag("resc"));
    for (int axis = 0; axis < 2; ++axis) {
        box.U16(perMetre);
        box.U16(1);
    }
    box.U8(static_cast<unsigned>(exponent));
    box.U8(static_cast<unsigned>(exponent));
    std::size_t at = 0;
    Box b;
    while (at < file.size() && NextBox(file.data(), at, file.size(), b)) {
        if (b.type == Tag("jp2c")) return false;
        if (b.type == Tag("jp2h")) {
            if (b.content != b.start + 8) return false;
            const std::uint32_t length = static_cast<std::uint32_t>(b.end - b.start + box.Size());
            file.insert(file.begin() + static_cast<std::ptrdiff_t>(b.end), box.Bytes().begin(), box.Bytes().end());
            for (int i = 0; i < 4; ++i) file[b.start + i] = static_cast<std::uint8_t>(length >> (24 - 8 * i));
            return true;
        }
        at = b.end;
    }
    return false;
}

double ReadResolution(const std::uint8_t* file, std::size_t size) {
    Box top;
    for (std::size_t at = 0; at < size && NextBox(file, at, size, top); at = top.end) {
        if (top.type == Tag("jp2c")) return 0;
        if (top.type != Tag("jp2h")) continue;
        Box child;
        for (std::size_t in = top.content; in < top.end && NextBox(file, in, top.end, child); in = child.end) {
            if (child.type != Tag("res ")) continue;
            double display = 0;
            Box record;
            for (std::size_t r = child.content; r < child.end && NextBox(file, r, child.end, record); r = record.end) {
                const double value = HorizontalResolution(file + record.content, record.end - record.content);
                if (record.type == Tag("resc")) return value;
                if (record.type == Tag("resd")) display = value;
            }
            return display;
        }
        return 0;
    }
    return 0;
}

}  // namespace livescan::records
