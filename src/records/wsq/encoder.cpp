// The WSQ encoder: the image shifted and scaled to about +-128, decomposed
// into 64 subbands, quantised with the FBI's bin allocation for the rate,
// Huffman-coded in three blocks (the first with table 0, the others with
// table 1). The allocation's rate model is rough, so the bin widths are then
// scaled together until the whole file meets the rate asked for.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "records/wsq/exact_math.h"
#include "records/wsq/stream_format.h"
#include "records/wsq_codec.h"

namespace livescan::records {

namespace {

using namespace wsq;

// One whole file for the decomposed image at the given bin widths.
void WriteFile(const std::vector<float>& coefficients, const Layout& layout, const FrameHeader& frame,
               const BinWidths& bins, const std::string& nistcom, const char* comment, std::vector<std::uint8_t>& out) {
    std::vector<std::int32_t> indices;
    Quantise(coefficients, frame.width, layout, bins, indices);
    std::size_t blockStart[4] = {};
    for (int b = 0; b < 3; ++b)
        blockStart[b + 1] = blockStart[b] + CodedCount(layout, bins, kBlockStart[b], kBlockStart[b + 1]);

    std::vector<Symbol> symbols[3];
    std::array<std::uint32_t, 256> frequencies[2] = {};
    for (int b = 0; b < 3; ++b) {
        ToSymbols(indices.data() + blockStart[b], blockStart[b + 1] - blockStart[b], symbols[b]);
        for (const Symbol& s : symbols[b]) ++frequencies[b == 0 ? 0 : 1][s.code];
    }
    HuffmanTable tables[2] = {BuildTable(frequencies[0]), BuildTable(frequencies[1])};
    CodeBook books[2];
    std::string unused;
    MakeCodeBook(tables[0], books[0], unused);
    MakeCodeBook(tables[1], books[1], unused);

    ByteWriter w;
    w.U16(kSoi);
    WriteComment(w, nistcom);
    if (comment != nullptr) WriteComment(w, comment);
    WriteTransformTable(w, StandardFilters());
    WriteQuantisationTable(w, bins);
    WriteFrameHeader(w, frame);
    for (int b = 0; b < 3; ++b) {
        const int table = b == 0 ? 0 : 1;
        if (b < 2) WriteHuffmanTable(w, table, tables[table]);
        WriteBlockHeader(w, table);
        WriteSymbols(symbols[b], books[table], w.Bytes());
    }
    w.U16(kEoi);
    out.swap(w.Bytes());
}

// The bin widths times `factor`, as the file will state them.
BinWidths Scale(const BinWidths& base, double factor) {
    BinWidths b;
    for (int k = 0; k < kSubbands; ++k) {
        if (base.q[k] <= 0) continue;
        b.q[k] = FromScaled(ToScaled(base.q[k] * factor, 0xFFFF));
        b.z[k] = FromScaled(ToScaled(base.z[k] * factor, 0xFFFF));
        if (b.q[k] <= 0) b.q[k] = b.z[k] = 0;
    }
    return b;
}

}  // namespace

Status EncodeWsq(const GreyView& image, int hundredths, const char* comment, std::vector<std::uint8_t>& out) {
    out.clear();
    if (Status s = CheckView(image); s != Status::Ok) return s;
    if (image.width < kWsqMinSide || image.height < kWsqMinSide)
        return Fail(Status::Argument, "WSQ needs at least %d pixels a side; the image is %d x %d", kWsqMinSide,
                    image.width, image.height);
    if (hundredths < 10 || hundredths > 800)
        return Fail(Status::Argument, "a WSQ bit rate of %d hundredths of a bit per pixel: 10 to 800", hundredths);
    if (comment != nullptr) {
        const std::size_t n = std::strlen(comment);
        if (n == 0 || n > 60000) return Fail(Status::Argument, "a WSQ comment of %zu bytes: 1 to 60000", n);
        if (std::strncmp(comment, "NIST_COM", 8) == 0)
            return Fail(Status::Argument, "the comment begins with NIST_COM, which the encoder writes itself");
    }
    const std::size_t count = static_cast<std::size_t>(image.width) * image.height;

    // Shift by the mean and scale the farther extreme to 128, with the
    // values the frame header will state.
    std::uint64_t sum = 0;
    int low = 255, high = 0;
    for (std::size_t i = 0; i < count; ++i) {
        sum += image.pixels[i];
        low = std::min<int>(low, image.pixels[i]);
        high = std::max<int>(high, image.pixels[i]);
    }
    FrameHeader frame;
    frame.width = image.width;
    frame.height = image.height;
    frame.shift = FromScaled(ToScaled(static_cast<double>(sum) / static_cast<double>(count), 0xFFFF));
    const double reach = std::max(frame.shift - low, high - frame.shift) / 128;
    frame.scale = FromScaled(ToScaled(reach > 0 ? reach : 1, 0xFFFF));
    const float shift = static_cast<float>(frame.shift), scale = static_cast<float>(frame.scale);
    std::vector<float> coefficients(count);
    for (std::size_t i = 0; i < count; ++i) coefficients[i] = (static_cast<float>(image.pixels[i]) - shift) / scale;

    const Layout layout = MakeLayout(image.width, image.height);
    Analyse(coefficients, image.width, layout, StandardFilters());
    const double rate = hundredths / 100.0;
    const BinWidths base = AllocateBins(SubbandVariances(coefficients, image.width, layout), rate);
    const std::string nistcom = NistComText(image.width, image.height, image.ppi, rate);

    // Secant steps on log(size) against log(factor); the size falls as the
    // bins widen, about in proportion at first.
    const double target = rate * static_cast<double>(count) / 8;
    double factor = 1, slope = -1;
    double bestError = 1e300;
    std::vector<std::uint8_t> candidate;
    double lastLogFactor = 0, lastLogSize = 0;
    for (int step = 0; step < 12; ++step) {
        WriteFile(coefficients, layout, frame, Scale(base, factor), nistcom, comment, candidate);
        const double size = static_cast<double>(candidate.size());
        const double error = std::fabs(size / target - 1);
        if (error < bestError) {
            bestError = error;
            out = candidate;
        }
        if (error < 0.01) break;
        const double logFactor = ExactLog(factor), logSize = ExactLog(size);
        if (step > 0 && logFactor != lastLogFactor) {
            slope = (logSize - lastLogSize) / (logFactor - lastLogFactor);
            slope = std::min(-0.2, std::max(-4.0, slope));
        }
        lastLogFactor = logFactor;
        lastLogSize = logSize;
        // (ExactLog and ExactExp2: this factor decides the bytes.)
        factor = ExactExp2((logFactor + (ExactLog(target) - logSize) / slope) / 0.693147180559945309417232);
    }
    return Status::Ok;
}

}  // namespace livescan::records
