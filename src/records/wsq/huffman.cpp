#include "records/wsq/huffman.h"

#include <algorithm>

namespace livescan::records::wsq {

namespace {

void Emit(std::vector<Symbol>& out, unsigned code, unsigned bits = 0, unsigned extra = 0) {
    out.push_back(
        {static_cast<std::uint8_t>(code), static_cast<std::uint8_t>(bits), static_cast<std::uint16_t>(extra)});
}

void EmitRun(std::vector<Symbol>& out, std::uint32_t run) {
    if (run <= 100)
        Emit(out, run);
    else if (run <= 0xFF)
        Emit(out, 105, 8, run);
    else
        Emit(out, 106, 16, run);
}

void EmitValue(std::vector<Symbol>& out, std::int32_t v) {
    if (v >= -73 && v <= 74)
        Emit(out, static_cast<unsigned>(v + 180));
    else if (v > 0)
        Emit(out, v > 255 ? 103 : 101, v > 255 ? 16 : 8, static_cast<unsigned>(v));
    else
        Emit(out, v < -255 ? 104 : 102, v < -255 ? 16 : 8, static_cast<unsigned>(-v));
}

class BitWriter {
public:
    explicit BitWriter(std::vector<std::uint8_t>& out) : out_(out) {}
    void Put(std::uint32_t value, int bits) {
        for (int i = bits - 1; i >= 0; --i) {
            byte_ = static_cast<std::uint8_t>(byte_ << 1 | ((value >> i) & 1));
            if (++filled_ == 8) Flush();
        }
    }
    void Finish() {
        while (filled_ != 0) Put(1, 1);
    }

private:
    void Flush() {
        out_.push_back(byte_);
        if (byte_ == 0xFF) out_.push_back(0x00);
        byte_ = 0;
        filled_ = 0;
    }
    std::vector<std::uint8_t>& out_;
    std::uint8_t byte_ = 0;
    int filled_ = 0;
};

// Bits of an unstuffed block, most significant first.
class BitReader {
public:
    BitReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    std::size_t BitsLeft() const { return (size_ - at_) * 8 - used_; }
    // The remaining bits, when fewer than 8 remain, are they all ones?
    bool OnlyPaddingLeft() const {
        const std::size_t left = BitsLeft();
        if (left >= 8) return false;
        if (left == 0) return true;
        const unsigned mask = (1u << left) - 1;
        return (data_[at_] & mask) == mask;
    }
    int Bit() {
        const int b = (data_[at_] >> (7 - used_)) & 1;
        if (++used_ == 8) {
            used_ = 0;
            ++at_;
        }
        return b;
    }
    bool Take(int bits, std::uint32_t& value) {
        if (BitsLeft() < static_cast<std::size_t>(bits)) return false;
        value = 0;
        for (int i = 0; i < bits; ++i) value = value << 1 | static_cast<std::uint32_t>(Bit());
        return true;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
    int used_ = 0;
};

}  // namespace

void ToSymbols(const std::int32_t* indices, std::size_t count, std::vector<Symbol>& out) {
    out.clear();
    std::uint32_t run = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::int32_t v = indices[i];
        if (v == 0) {
            // A run longer than 16 bits can count goes on in a run of its own.
            if (++run == 0xFFFF) {
                EmitRun(out, run);
                run = 0;
            }
            continue;
        }
        if (run > 0) EmitRun(out, run);
        run = 0;
        EmitValue(out, v);
    }
    if (run > 0) EmitRun(out, run);
}

namespace {

// Huffman code lengths of symbols 0-255 and the reserved 256 for `weights`;
// the longest length.
int CodeLengths(std::array<std::uint64_t, 257> weight, std::array<int, 257>& size) {
    size.fill(0);
    std::array<int, 257> next{};
    next.fill(-1);
    std::array<bool, 257> live{};
    for (int s = 0; s < 257; ++s) live[s] = weight[s] > 0;
    for (;;) {
        // The two live trees of least weight, the later symbol on a tie.
        int a = -1, b = -1;
        for (int s = 0; s < 257; ++s) {
            if (!live[s]) continue;
            if (a < 0 || weight[s] <= weight[a]) {
                b = a;
                a = s;
            } else if (b < 0 || weight[s] <= weight[b]) {
                b = s;
            }
        }
        if (b < 0) break;
        weight[b] += weight[a];
        live[a] = false;
        for (int s = b;; s = next[s]) {
            ++size[s];
            if (next[s] < 0) {
                next[s] = a;
                break;
            }
        }
        for (int s = a; s >= 0; s = next[s]) ++size[s];
    }
    return *std::max_element(size.begin(), size.end());
}

}  // namespace

HuffmanTable BuildTable(const std::array<std::uint32_t, 256>& counted) {
    std::array<std::uint32_t, 256> frequencies = counted;
    if (std::all_of(frequencies.begin(), frequencies.end(), [](std::uint32_t f) { return f == 0; }))
        frequencies[1] = 1;  // an empty block still needs a table

    // Huffman's construction over the used symbols plus one reserved symbol
    // of the least weight, whose code (the longest, all ones) is then given
    // up, so that no code is all ones; then lengths above 16 are folded back
    // as JPEG does (its Annex K), which needs them at most 32: very skewed
    // counts are halved until they are.
    std::array<std::uint64_t, 257> weight{};
    for (int s = 0; s < 256; ++s) weight[s] = frequencies[s];
    weight[256] = 1;
    std::array<int, 257> size{};
    while (CodeLengths(weight, size) > 32) {
        for (int s = 0; s < 256; ++s)
            if (weight[s] > 0) weight[s] = (weight[s] + 1) / 2;
    }
    std::array<int, 33> bits{};
    for (int s = 0; s < 257; ++s)
        if (size[s] > 0) ++bits[size[s]];
    // Fold lengths above 16: take two codes of the longest length, make one
    // of them a length shorter and the other the child of a shorter code.
    for (int i = 32; i > 16; --i) {
        while (bits[i] > 0) {
            int j = i - 2;
            while (bits[j] == 0) --j;
            bits[i] -= 2;
            bits[i - 1] += 1;
            bits[j + 1] += 2;
            bits[j] -= 1;
        }
    }
    // The reserved code is the longest: give it up.
    int longest = 16;
    while (bits[longest] == 0) --longest;
    --bits[longest];

    HuffmanTable table;
    for (int i = 1; i <= 16; ++i) table.counts[i - 1] = static_cast<std::uint8_t>(bits[i]);
    // Symbols by their Huffman length, shortest first (the folding keeps the
    // order: a symbol's rank decides its final length).
    std::vector<int> order;
    for (int s = 0; s < 256; ++s)
        if (frequencies[s] > 0) order.push_back(s);
    std::stable_sort(order.begin(), order.end(), [&](int x, int y) { return size[x] < size[y]; });
    for (int s : order) table.symbols.push_back(static_cast<std::uint8_t>(s));
    return table;
}

bool MakeCodeBook(const HuffmanTable& table, CodeBook& book, std::string& why) {
    book = CodeBook{};
    std::size_t total = 0;
    for (std::uint8_t c : table.counts) total += c;
    if (total != table.symbols.size() || total == 0) {
        why = "the Huffman table's counts do not match its symbols";
        return false;
    }
    std::uint32_t code = 0;
    std::size_t k = 0;
    for (int length = 1; length <= 16; ++length) {
        for (int i = 0; i < table.counts[length - 1]; ++i, ++k) {
            if (code >= (1u << length)) {
                why = "the Huffman table's counts are more codes than " + std::to_string(length) + " bits hold";
                return false;
            }
            if (code == (1u << length) - 1) {
                why = "the Huffman table gives a code of all ones";
                return false;
            }
            const std::uint8_t s = table.symbols[k];
            if (book.length[s] != 0) {
                why = "the Huffman table lists symbol " + std::to_string(s) + " twice";
                return false;
            }
            book.code[s] = static_cast<std::uint16_t>(code);
            book.length[s] = static_cast<std::uint8_t>(length);
            ++code;
        }
        code <<= 1;
    }
    return true;
}

void WriteSymbols(const std::vector<Symbol>& symbols, const CodeBook& book, std::vector<std::uint8_t>& out) {
    BitWriter w(out);
    for (const Symbol& s : symbols) {
        w.Put(book.code[s.code], book.length[s.code]);
        if (s.extraBits > 0) w.Put(s.extra, s.extraBits);
    }
    w.Finish();
}

bool DecodeBlock(const std::uint8_t* data, std::size_t size, const HuffmanTable& table, std::size_t limit,
                 std::vector<std::int32_t>& out, std::string& why) {
    CodeBook book;
    if (!MakeCodeBook(table, book, why)) return false;
    // Canonical decoding: the first code and the first symbol of each length.
    std::array<std::int32_t, 17> first{}, last{}, start{};
    {
        std::int32_t code = 0;
        int k = 0;
        for (int length = 1; length <= 16; ++length) {
            first[length] = code;
            start[length] = k;
            code += table.counts[length - 1];
            k += table.counts[length - 1];
            last[length] = code - 1;
            code <<= 1;
        }
    }
    BitReader r(data, size);
    auto push = [&](std::int32_t value, std::uint32_t repeat) -> bool {
        if (repeat > limit - out.size()) {
            why = "the coded data holds more coefficients than the subbands";
            return false;
        }
        out.insert(out.end(), repeat, value);
        return true;
    };
    while (!r.OnlyPaddingLeft()) {
        std::int32_t code = 0;
        int symbol = -1;
        for (int length = 1; length <= 16; ++length) {
            if (r.BitsLeft() == 0) {
                why = "the coded data ends inside a Huffman code";
                return false;
            }
            code = code << 1 | r.Bit();
            if (table.counts[length - 1] > 0 && code >= first[length] && code <= last[length]) {
                symbol = table.symbols[static_cast<std::size_t>(start[length] + code - first[length])];
                break;
            }
        }
        if (symbol < 0) {
            why = "the coded data holds a code its Huffman table does not define";
            return false;
        }
        std::uint32_t extra = 0;
        const int extraBits =
            symbol >= 101 && symbol <= 106 ? (symbol == 103 || symbol == 104 || symbol == 106 ? 16 : 8) : 0;
        if (extraBits > 0 && !r.Take(extraBits, extra)) {
            why = "the coded data ends inside a symbol's extra bits";
            return false;
        }
        bool ok = true;
        if (symbol >= 1 && symbol <= 100) {
            ok = push(0, static_cast<std::uint32_t>(symbol));
        } else if (symbol == 101 || symbol == 103) {
            ok = push(static_cast<std::int32_t>(extra), 1);
        } else if (symbol == 102 || symbol == 104) {
            ok = push(-static_cast<std::int32_t>(extra), 1);
        } else if (symbol == 105 || symbol == 106) {
            ok = push(0, extra);
        } else if (symbol >= 107 && symbol <= 254) {
            ok = push(symbol - 180, 1);
        } else {
            why = "the coded data holds symbol " + std::to_string(symbol) + ", which WSQ does not define";
            return false;
        }
        if (!ok) return false;
    }
    return true;
}

}  // namespace livescan::records::wsq
