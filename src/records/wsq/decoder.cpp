// The WSQ decoder: the tables and the frame header, the coded blocks in
// turn (each up to the next marker), the bin indices back to coefficients,
// the synthesis and the pixels. Every length and count in the file is held
// against the data and the image before anything is allocated from it.
#include <cstdio>
#include <cmath>
#include <cstdlib>

#include "records/wsq/stream_format.h"
#include "records/wsq_codec.h"

namespace livescan::records {

namespace {

using namespace wsq;

// The end of a block's coded bytes: the next marker (0xFF then a byte other
// than 0x00), or `size` when none follows. The unstuffed bytes go to `out`.
std::size_t CodedBytes(const std::uint8_t* data, std::size_t size, std::size_t at, std::vector<std::uint8_t>& out) {
    out.clear();
    while (at < size) {
        if (data[at] == 0xFF) {
            if (at + 1 < size && data[at + 1] == 0x00) {
                out.push_back(0xFF);
                at += 2;
                continue;
            }
            return at;
        }
        out.push_back(data[at++]);
    }
    return at;
}

Status Bad(const std::string& why) {
    return Fail(Status::Malformed, "WSQ: %s", why.c_str());
}

}  // namespace

bool LooksLikeWsq(const std::uint8_t* data, std::size_t size) {
    // The start-of-image marker and another marker after it.
    return size >= 4 && data[0] == 0xFF && data[1] == 0xA0 && data[2] == 0xFF;
}

Status DecodeWsq(const std::uint8_t* data, std::size_t size, GreyImage& out, WsqInfo* info) {
    out = GreyImage{};
    if (info != nullptr) *info = WsqInfo{};
    if (size < 2 || data[0] != 0xFF || data[1] != 0xA0) return Bad("no start-of-image marker");
    std::string why;
    Filters filters{};
    BinWidths bins;
    double centre = 0;
    bool haveTransform = false, haveQuantisation = false, haveFrame = false;
    HuffmanTable tables[8];
    bool defined[8] = {};
    FrameHeader frame;
    Layout layout;
    std::size_t expected = 0;
    std::vector<std::int32_t> indices;
    std::vector<std::uint8_t> coded;
    std::string nistcom;
    int blocks = 0;

    std::size_t at = 2;
    for (;;) {
        if (size - at < 2) return Bad("the data ends before its end-of-image marker");
        const unsigned marker = static_cast<unsigned>(data[at]) << 8 | data[at + 1];
        at += 2;
        if (marker < kSoi || marker > kCom)
            return Bad("bad marker 0x" +
                       [&] {
                           char hex[8];
                           std::snprintf(hex, sizeof hex, "%04X", marker);
                           return std::string(hex);
                       }() +
                       " at byte " + std::to_string(at - 2));
        if (marker == kEoi) break;
        ByteReader r(data + at, size - at);
        switch (marker) {
        case kSoi: return Bad("a second start-of-image marker at byte " + std::to_string(at - 2));
        case kDrt: return Fail(Status::Unsupported, "WSQ: restart intervals (DRT) are not supported");
        case kDtt:
            if (!ReadTransformTable(r, filters, why)) return Bad(why);
            haveTransform = true;
            break;
        case kDqt:
            if (haveFrame && blocks > 0) return Bad("a quantisation table after the first block");
            if (!ReadQuantisationTable(r, bins, centre, why)) return Bad(why);
            haveQuantisation = true;
            break;
        case kDht:
            if (!ReadHuffmanTables(r, tables, defined, why)) return Bad(why);
            break;
        case kCom: {
            std::string text;
            if (!ReadComment(r, text, why)) return Bad(why);
            if (text.compare(0, 8, "NIST_COM") == 0 && nistcom.empty())
                nistcom = text;
            else if (info != nullptr)
                info->comments.push_back(text);
            break;
        }
        case kSof:
            if (haveFrame) return Bad("a second frame header");
            if (!ReadFrameHeader(r, frame, why)) return Bad(why);
            if (frame.width < kWsqMinSide || frame.height < kWsqMinSide)
                return Fail(Status::Unsupported,
                            "WSQ: an image of %d x %d pixels (this decoder takes %d or more a side)", frame.width,
                            frame.height, kWsqMinSide);
            if (Status s = CheckDecodedSize("WSQ", frame.width, frame.height); s != Status::Ok) return s;
            haveFrame = true;
            layout = MakeLayout(frame.width, frame.height);
            break;
        case kSob: {
            int table = 0;
            if (!ReadBlockHeader(r, table, why)) return Bad(why);
            if (!haveFrame) return Bad("a block before the frame header");
            if (!haveTransform || !haveQuantisation) return Bad("a block before the transform and quantisation tables");
            if (table < 0 || table >= 8 || !defined[table])
                return Bad("block " + std::to_string(blocks + 1) + " uses Huffman table " + std::to_string(table) +
                           ", which is not defined");
            if (blocks == 0) {
                expected = CodedCount(layout, bins, 0, kCodedSubbands);
                indices.reserve(expected);
            }
            ++blocks;
            at += r.Offset();
            const std::size_t end = CodedBytes(data, size, at, coded);
            if (!DecodeBlock(coded.data(), coded.size(), tables[table], expected, indices, why))
                return Bad("block " + std::to_string(blocks) + ": " + why);
            at = end;
            continue;
        }
        }
        at += r.Offset();
    }
    if (!haveFrame) return Bad("no frame header");
    if (blocks == 0) return Bad("no coded block");
    if (indices.size() != expected)
        return Bad("the blocks hold " + std::to_string(indices.size()) + " coefficients, the coded subbands " +
                   std::to_string(expected));

    std::vector<float> coefficients(static_cast<std::size_t>(frame.width) * frame.height, 0.0f);
    Dequantise(indices, layout, bins, centre, frame.width, coefficients);
    Synthesise(coefficients, frame.width, layout, filters);
    out.width = frame.width;
    out.height = frame.height;
    out.pixels.resize(coefficients.size());
    const float scale = static_cast<float>(frame.scale), shift = static_cast<float>(frame.shift);
    for (std::size_t i = 0; i < coefficients.size(); ++i) {
        const float v = std::floor(coefficients[i] * scale + shift + 0.5f);
        // (NaN from a hostile table ends as 0.)
        out.pixels[i] = static_cast<std::uint8_t>(!(v > 0) ? 0.0f : v > 255 ? 255.0f : v);
    }
    const std::string ppi = NistComValue(nistcom, "PPI");
    if (!ppi.empty()) {
        const long value = std::strtol(ppi.c_str(), nullptr, 10);
        out.ppi = value > 0 && value <= 100000 ? static_cast<int>(value) : 0;
    }
    if (info != nullptr) info->nistcom = nistcom;
    return Status::Ok;
}

}  // namespace livescan::records
