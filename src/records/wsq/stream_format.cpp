#include "records/wsq/stream_format.h"

#include <cmath>
#include <cstdio>

namespace livescan::records::wsq {

Scaled ToScaled(double value, std::uint32_t maxInteger) {
    Scaled s;
    if (!(value > 0)) return s;
    if (value >= maxInteger) {
        s.integer = maxInteger;
        return s;
    }
    double v = value;
    while (s.scale < 20 && std::floor(v * 10 + 0.5) <= maxInteger) {
        v *= 10;
        ++s.scale;
    }
    s.integer = static_cast<std::uint32_t>(std::floor(v + 0.5));
    return s;
}

double FromScaled(Scaled s) {
    double v = s.integer;
    for (int i = 0; i < s.scale; ++i) v /= 10;
    return v;
}

void WriteComment(ByteWriter& w, const std::string& text) {
    w.U16(kCom);
    w.U16(static_cast<unsigned>(text.size() + 2));
    w.Bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

void WriteTransformTable(ByteWriter& w, const Filters& filters) {
    // The right halves, centre first: 5 of the 9 low-pass taps, 4 of the 7
    // high-pass ones; each a sign byte and a scaled 32-bit magnitude.
    w.U16(kDtt);
    w.U16(2 + 2 + 9 * 6);
    w.U8(9);
    w.U8(7);
    auto put = [&](float c) {
        const Scaled s = ToScaled(std::fabs(static_cast<double>(c)), 0xFFFFFFFFu);
        w.U8(c < 0 ? 1 : 0);
        w.U8(s.scale);
        w.U32(s.integer);
    };
    for (float c : filters.low) put(c);
    for (float c : filters.high) put(c);
}

void WriteQuantisationTable(ByteWriter& w, const BinWidths& bins) {
    w.U16(kDqt);
    w.U16(2 + 3 + kSubbands * 6);
    w.U8(2);
    w.U16(44);
    for (int k = 0; k < kSubbands; ++k) {
        const Scaled q = ToScaled(bins.q[k], 0xFFFF);
        const Scaled z = ToScaled(bins.z[k], 0xFFFF);
        w.U8(q.scale);
        w.U16(q.integer);
        w.U8(z.scale);
        w.U16(z.integer);
    }
}

void WriteFrameHeader(ByteWriter& w, const FrameHeader& h) {
    w.U16(kSof);
    w.U16(17);
    w.U8(static_cast<unsigned>(h.black));
    w.U8(static_cast<unsigned>(h.white));
    w.U16(static_cast<unsigned>(h.height));
    w.U16(static_cast<unsigned>(h.width));
    const Scaled shift = ToScaled(h.shift, 0xFFFF);
    const Scaled scale = ToScaled(h.scale, 0xFFFF);
    w.U8(shift.scale);
    w.U16(shift.integer);
    w.U8(scale.scale);
    w.U16(scale.integer);
    w.U8(static_cast<unsigned>(h.encoder));
    w.U16(static_cast<unsigned>(h.software));
}

void WriteHuffmanTable(ByteWriter& w, int id, const HuffmanTable& table) {
    w.U16(kDht);
    w.U16(static_cast<unsigned>(2 + 1 + 16 + table.symbols.size()));
    w.U8(static_cast<unsigned>(id));
    for (std::uint8_t c : table.counts) w.U8(c);
    w.Bytes(table.symbols);
}

void WriteBlockHeader(ByteWriter& w, int table) {
    w.U16(kSob);
    w.U16(3);
    w.U8(static_cast<unsigned>(table));
}

namespace {

bool Truncated(const ByteReader& r, const char* what, std::string& why) {
    if (!r.Failed()) return false;
    why = std::string("the ") + what + " ends early";
    return true;
}

}  // namespace

bool ReadTransformTable(ByteReader& r, Filters& filters, std::string& why) {
    const std::uint32_t length = r.U16();
    const std::uint32_t lowTaps = r.U8();
    const std::uint32_t highTaps = r.U8();
    if (Truncated(r, "transform table", why)) return false;
    if (lowTaps != 9 || highTaps != 7) {
        why = "a transform table of " + std::to_string(lowTaps) + " and " + std::to_string(highTaps) +
              " taps: this decoder takes the 9 and 7 taps of the FBI's filter bank";
        return false;
    }
    if (length != 2 + 2 + 9 * 6) {
        why = "the transform table's length is " + std::to_string(length) + ", not 58";
        return false;
    }
    auto get = [&]() {
        const std::uint32_t sign = r.U8();
        Scaled s;
        s.scale = static_cast<std::uint8_t>(r.U8());
        s.integer = r.U32();
        const double v = FromScaled(s);
        return static_cast<float>(sign != 0 ? -v : v);
    };
    for (float& c : filters.low) c = get();
    for (float& c : filters.high) c = get();
    return !Truncated(r, "transform table", why);
}

bool ReadQuantisationTable(ByteReader& r, BinWidths& bins, double& centre, std::string& why) {
    const std::uint32_t length = r.U16();
    if (Truncated(r, "quantisation table", why)) return false;
    if (length != 2 + 3 + kSubbands * 6) {
        why = "the quantisation table's length is " + std::to_string(length) + ", not 389";
        return false;
    }
    Scaled c;
    c.scale = static_cast<std::uint8_t>(r.U8());
    c.integer = r.U16();
    centre = FromScaled(c);
    for (int k = 0; k < kSubbands; ++k) {
        Scaled q, z;
        q.scale = static_cast<std::uint8_t>(r.U8());
        q.integer = r.U16();
        z.scale = static_cast<std::uint8_t>(r.U8());
        z.integer = r.U16();
        bins.q[k] = k < kCodedSubbands ? FromScaled(q) : 0;
        bins.z[k] = k < kCodedSubbands ? FromScaled(z) : 0;
    }
    if (Truncated(r, "quantisation table", why)) return false;
    if (!(centre >= 0 && centre <= 1)) {
        why = "the quantisation table's bin centre is outside 0 to 1";
        return false;
    }
    return true;
}

bool ReadFrameHeader(ByteReader& r, FrameHeader& h, std::string& why) {
    const std::uint32_t length = r.U16();
    h.black = static_cast<int>(r.U8());
    h.white = static_cast<int>(r.U8());
    h.height = static_cast<int>(r.U16());
    h.width = static_cast<int>(r.U16());
    Scaled shift, scale;
    shift.scale = static_cast<std::uint8_t>(r.U8());
    shift.integer = r.U16();
    scale.scale = static_cast<std::uint8_t>(r.U8());
    scale.integer = r.U16();
    h.encoder = static_cast<int>(r.U8());
    h.software = static_cast<int>(r.U16());
    if (Truncated(r, "frame header", why)) return false;
    if (length != 17) {
        why = "the frame header's length is " + std::to_string(length) + ", not 17";
        return false;
    }
    h.shift = FromScaled(shift);
    h.scale = FromScaled(scale);
    return true;
}

bool ReadHuffmanTables(ByteReader& r, HuffmanTable (&tables)[8], bool (&defined)[8], std::string& why) {
    const std::uint32_t length = r.U16();
    if (Truncated(r, "Huffman table segment", why)) return false;
    if (length < 2 + 17 || length - 2 > r.Remaining()) {
        why = "the Huffman table segment's length " + std::to_string(length) + " does not fit the data";
        return false;
    }
    std::size_t left = length - 2;
    while (left > 0) {
        if (left < 17) {
            why = "the Huffman table segment ends inside a table";
            return false;
        }
        const std::uint32_t id = r.U8();
        HuffmanTable t;
        std::size_t count = 0;
        for (auto& c : t.counts) {
            c = static_cast<std::uint8_t>(r.U8());
            count += c;
        }
        left -= 17;
        if (id >= 8) {
            why = "Huffman table " + std::to_string(id) + ": WSQ numbers its tables 0 to 7";
            return false;
        }
        if (count == 0 || count > 256 || count > left) {
            why = "Huffman table " + std::to_string(id) + " lists " + std::to_string(count) +
                  " symbols, which its segment does not hold";
            return false;
        }
        t.symbols.resize(count);
        for (auto& s : t.symbols) s = static_cast<std::uint8_t>(r.U8());
        left -= count;
        CodeBook book;
        if (!MakeCodeBook(t, book, why)) {
            why = "Huffman table " + std::to_string(id) + ": " + why;
            return false;
        }
        tables[id] = std::move(t);
        defined[id] = true;
    }
    return !Truncated(r, "Huffman table segment", why);
}

bool ReadBlockHeader(ByteReader& r, int& table, std::string& why) {
    const std::uint32_t length = r.U16();
    table = static_cast<int>(r.U8());
    if (Truncated(r, "block header", why)) return false;
    if (length != 3) {
        why = "the block header's length is " + std::to_string(length) + ", not 3";
        return false;
    }
    return true;
}

bool ReadComment(ByteReader& r, std::string& text, std::string& why) {
    const std::uint32_t length = r.U16();
    if (Truncated(r, "comment", why)) return false;
    if (length < 2 || length - 2 > r.Remaining()) {
        why = "the comment's length " + std::to_string(length) + " runs past the data";
        return false;
    }
    text.assign(reinterpret_cast<const char*>(r.Here()), length - 2);
    r.Skip(length - 2);
    return true;
}

std::string NistComValue(const std::string& comment, const std::string& name) {
    std::size_t at = 0;
    while (at < comment.size()) {
        std::size_t end = comment.find('\n', at);
        if (end == std::string::npos) end = comment.size();
        const std::string line = comment.substr(at, end - at);
        if (line.size() > name.size() && line.compare(0, name.size(), name) == 0 && line[name.size()] == ' ')
            return line.substr(name.size() + 1);
        at = end + 1;
    }
    return {};
}

std::string NistComText(int width, int height, int ppi, double bitsPerPixel) {
    char rate[32];
    std::snprintf(rate, sizeof rate, "%.6f", bitsPerPixel);
    const std::string lines[] = {
        "PIX_WIDTH " + std::to_string(width),
        "PIX_HEIGHT " + std::to_string(height),
        "PIX_DEPTH 8",
        "PPI " + std::to_string(ppi > 0 ? ppi : -1),
        "LOSSY 1",
        "COLORSPACE GRAY",
        "COMPRESSION WSQ",
        std::string("WSQ_BITRATE ") + rate,
    };
    std::string text = "NIST_COM " + std::to_string(1 + sizeof lines / sizeof lines[0]);
    for (const std::string& line : lines) text += "\n" + line;
    return text;
}

}  // namespace livescan::records::wsq
