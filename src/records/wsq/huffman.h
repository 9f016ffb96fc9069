// WSQ's entropy coding: bin indices as symbols (runs of zeros, small
// values, escapes with 8 or 16 extra bits), Huffman tables as JPEG lays
// them out (16 counts of codes by length, then the symbols), canonical
// codes of at most 16 bits of which none is all ones, and the coded bits
// with a 0x00 stuffed after every 0xFF byte.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace livescan::records::wsq {

// Symbols: 1-100 a run of that many zeros; 101/102 a positive/negative
// value in the next 8 bits, 103/104 in the next 16; 105/106 a run of zeros
// whose length is in the next 8/16 bits; 107-254 the value symbol - 180
// (-73 to 74).
struct Symbol {
    std::uint8_t code;
    std::uint8_t extraBits;  // 0, 8 or 16
    std::uint16_t extra;
};

void ToSymbols(const std::int32_t* indices, std::size_t count, std::vector<Symbol>& out);

struct HuffmanTable {
    std::array<std::uint8_t, 16> counts{};  // codes of each length 1-16
    std::vector<std::uint8_t> symbols;      // by code length, then as listed
};

// An optimal table for the symbol frequencies (a count per symbol 0-255),
// its codes at most 16 bits, no code all ones.
HuffmanTable BuildTable(const std::array<std::uint32_t, 256>& frequencies);

// The code of each symbol under a table (length 0: no code).
struct CodeBook {
    std::array<std::uint16_t, 256> code{};
    std::array<std::uint8_t, 256> length{};
};
// False (with the reason) when the counts are not a prefix code of at most
// 16 bits, list a symbol twice, or give a code of all ones.
bool MakeCodeBook(const HuffmanTable& table, CodeBook& book, std::string& why);

// Appends the coded symbols, padded with 1 bits to a whole byte, stuffed.
void WriteSymbols(const std::vector<Symbol>& symbols, const CodeBook& book, std::vector<std::uint8_t>& out);

// Decodes one block's coded bytes (unstuffed up to its end, which the
// caller found at the next marker) into bin indices appended to `out`, at
// most `limit` of them in all. False with the reason when a code is not in
// the table, a symbol is not one WSQ defines, the bits end inside a symbol,
// or there would be more indices than `limit`.
bool DecodeBlock(const std::uint8_t* data, std::size_t size, const HuffmanTable& table, std::size_t limit,
                 std::vector<std::int32_t>& out, std::string& why);

}  // namespace livescan::records::wsq
