// The WSQ file's markers and the layouts of its table and header segments,
// written and read in one place. Every number in a table is an unsigned
// integer with a decimal scale byte before it: value / 10^scale.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "records/byte_stream.h"
#include "records/wsq/huffman.h"
#include "records/wsq/quantizer.h"
#include "records/wsq/transform.h"

namespace livescan::records::wsq {

enum Marker : std::uint16_t {
    kSoi = 0xFFA0,  // start of image
    kEoi = 0xFFA1,  // end of image
    kSof = 0xFFA2,  // start of frame
    kSob = 0xFFA3,  // start of block
    kDtt = 0xFFA4,  // transform table
    kDqt = 0xFFA5,  // quantisation table
    kDht = 0xFFA6,  // Huffman tables
    kDrt = 0xFFA7,  // restart interval
    kCom = 0xFFA8,  // comment
};

constexpr double kBinCentre = 0.44;  // written as 44 at scale 2

struct FrameHeader {
    int black = 0, white = 255;
    int width = 0, height = 0;
    double shift = 0, scale = 0;  // pixel = coefficient * scale + shift
    int encoder = 2, software = 0;
};

// A number as its scale and integer of at most `maxInteger`, as many
// decimal places as fit; and back.
struct Scaled {
    std::uint8_t scale = 0;
    std::uint32_t integer = 0;
};
Scaled ToScaled(double value, std::uint32_t maxInteger);
double FromScaled(Scaled s);

// Writing: each appends its whole segment, marker first.
void WriteComment(ByteWriter& w, const std::string& text);
void WriteTransformTable(ByteWriter& w, const Filters& filters);
void WriteQuantisationTable(ByteWriter& w, const BinWidths& bins);
void WriteFrameHeader(ByteWriter& w, const FrameHeader& header);
void WriteHuffmanTable(ByteWriter& w, int id, const HuffmanTable& table);
void WriteBlockHeader(ByteWriter& w, int table);

// Reading: each takes a segment's content after its marker (length first)
// and returns false with the reason when it breaks the layout.
bool ReadTransformTable(ByteReader& r, Filters& filters, std::string& why);
bool ReadQuantisationTable(ByteReader& r, BinWidths& bins, double& centre, std::string& why);
bool ReadFrameHeader(ByteReader& r, FrameHeader& header, std::string& why);
// Tables by id (0-7); `defined` marks the ones read so far.
bool ReadHuffmanTables(ByteReader& r, HuffmanTable (&tables)[8], bool (&defined)[8], std::string& why);
bool ReadBlockHeader(ByteReader& r, int& table, std::string& why);
bool ReadComment(ByteReader& r, std::string& text, std::string& why);

// The value of "NAME value" in a NIST_COM comment's lines, or "".
std::string NistComValue(const std::string& comment, const std::string& name);

// The NIST_COM text for an image.
std::string NistComText(int width, int height, int ppi, double bitsPerPixel);

}  // namespace livescan::records::wsq
