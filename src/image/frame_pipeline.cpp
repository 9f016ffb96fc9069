#include "image/frame_pipeline.h"

#include <cstddef>
#include <cstring>

#include "image/bmp.h"
#include "image/frame_ops.h"
#include "image/tone_curve.h"
#include "platform/platform.h"

namespace livescan {

namespace {

// The OutputMap as the kernels take it. A curve that no line reproduces is
// looked up byte by byte once the row is complete (the raw-data tone map
// folded into its table); a line, and the raw map after it, go into the
// kernels. `white` is what a white byte is stored as before Finish.
struct FinalMap {
    OutputMap inKernels;
    bool lookup;
    std::uint8_t table[256];
    std::uint8_t white;

    FinalMap(const ToneKernel* tone, bool raw)
        : inKernels{tone != nullptr && tone->linear ? tone : nullptr, raw}, lookup(tone != nullptr && !tone->linear) {
        if (lookup) {
            inKernels.raw = false;
            for (int p = 0; p < 256; ++p) table[p] = raw ? RawToneValue(tone->table[p]) : tone->table[p];
            white = kWhite;
        } else {
            std::uint8_t w = inKernels.tone != nullptr ? tone->table[kWhite] : kWhite;
            white = raw ? RawToneValue(w) : w;
        }
    }

    void Finish(std::uint8_t* row) const {
        if (!lookup) return;
        for (int x = 0; x < kOutputWidth; ++x) row[x] = table[row[x]];
    }
};

void WhiteRow(std::uint8_t* row, const FinalMap& map) {
    std::memset(row, map.white, kOutputWidth);
    map.Finish(row);
}

// Output rows from `first` on, each from `column`, as a kernel takes them.
RowSpan SpanOf(const OutputRows& rows, int first, int column) {
    return RowSpan{rows(first) + column, rows.bottomFirst ? -kOutputWidth : kOutputWidth};
}

// The table lookup of a curve that no line reproduces, after a kernel.
void FinishRows(const OutputRows& rows, int first, int count, const FinalMap& map) {
    if (!map.lookup) return;
    for (int r = first; r < first + count; ++r) map.Finish(rows(r));
}

}  // namespace

std::uint8_t* OutputRows::operator()(int r) const {
    const int at = bottomFirst ? kOutputHeight - 1 - r : r;
    return image + static_cast<std::size_t>(at) * kOutputWidth;
}

void FitToOutput(const std::uint8_t* source, int width, int height, const OutputRows& rows, const ToneKernel* curve,
                 bool raw) {
    const FinalMap map(curve, raw);
    if (source == nullptr || width <= 0 || height <= 0) {
        for (int r = 0; r < kOutputHeight; ++r) WhiteRow(rows(r), map);
        return;
    }
    const auto mapBytes = ActiveKernel(&FrameKernels::mapBytes);
    const CropWindow w = CentreCropWindow(width, height);
    const int sourceColumn = w.sourceColumn, outColumn = w.outColumn, columns = w.columns;
    const int sourceRow = w.sourceRow, outRow = w.outRow, count = w.rows;
    const std::size_t stride = static_cast<std::size_t>(width);
    for (int r = 0; r < kOutputHeight; ++r) {
        std::uint8_t* to = rows(r);
        if (r < outRow || r >= outRow + count) {
            WhiteRow(to, map);
            continue;
        }
        const std::uint8_t* from = source + static_cast<std::size_t>(sourceRow + r - outRow) * stride + sourceColumn;
        std::memset(to, map.white, static_cast<std::size_t>(outColumn));
        mapBytes(from, to + outColumn, static_cast<std::size_t>(columns), map.inKernels);
        std::memset(to + outColumn + columns, map.white, static_cast<std::size_t>(kOutputWidth - outColumn - columns));
        map.Finish(to);
    }
}

void SmoothToOutput(const std::uint8_t* frame, const OutputRows& rows, const ToneKernel* curve, bool raw,
                    const void* area) {
    // The rows are read from the frame itself, which stays as it is, so the
    // copy that smoothing in place needs is not made; without an area held
    // for it one is taken, so that a shortage of memory leaves the image
    // unsmoothed as before.
    if (area == nullptr) {
        void* copy = Os().Allocate(kOutputBytes);
        if (copy == nullptr) {
            FitToOutput(frame, kOutputWidth, kOutputHeight, rows, curve, raw);
            return;
        }
        Os().Release(copy);
    }

    const FinalMap map(curve, raw);
    ActiveKernel (&FrameKernels::smoothFrame)(frame, SpanOf(rows, 0, 0), map.inKernels);
    FinishRows(rows, 0, kOutputHeight, map);
}

void ResampleToOutput(const std::uint8_t* frame, const ResampleTables& t, std::uint8_t* work, const OutputRows& rows,
                      const ToneKernel* curve, bool raw) {
    const FinalMap map(curve, raw);
    for (int r = 0; r < t.outRow; ++r) WhiteRow(rows(r), map);
    ActiveKernel (&FrameKernels::resampleWindow)(frame, t, work, SpanOf(rows, t.outRow, t.outColumn), map.inKernels);
    FinishRows(rows, t.outRow, t.rows, map);
    for (int r = t.outRow + t.rows; r < kOutputHeight; ++r) WhiteRow(rows(r), map);
}

void KeystoneToOutput(const std::uint8_t* frame, const OutputRows& rows, const ToneKernel* curve, bool raw) {
    const FinalMap map(curve, raw);
    ActiveKernel (&FrameKernels::keystoneFrame)(frame, TheKeystoneTables(), SpanOf(rows, 0, 0), map.inKernels);
    FinishRows(rows, 0, kOutputHeight, map);
}

namespace {

bool TablesServe(const FrameInput& in) {
    const ResampleTables* t = in.tables;
    return t != nullptr && t->ready && t->sourceWidth == in.width && t->sourceHeight == in.height &&
           t->targetWidth == in.workWidth && t->targetHeight == in.workHeight;
}

}  // namespace

void NormaliseFrame(const FrameInput& in, std::uint8_t* out, bool asBmp, const ToneKernel* tone) {
    if (in.fresh && in.bottomFirst) FlipVertical(in.frame, in.width, in.height);

    std::uint8_t* image = out;
    if (asBmp) image += WriteFixedBmpHeader(out);
    // The BMP's bottom-first rows are written in place, not reversed after.
    const OutputRows rows{image, asBmp};

    // The raw form's tone map goes into the same pass.
    const bool raw = !asBmp;
    switch (in.path) {
    case FramePath::Keystone: KeystoneToOutput(in.frame, rows, tone, raw); break;
    case FramePath::Resampled:
        if (in.fresh && TablesServe(in)) {
            ResampleToOutput(in.frame, *in.tables, in.work, rows, tone, raw);
            break;
        }
        // A failed read leaves the last frame's resampled image in the work
        // buffer, and that is what is fitted.
        if (in.fresh) ResampleFrame(in.frame, in.width, in.height, in.work, in.workWidth, in.workHeight);
        FitToOutput(in.work, in.workWidth, in.workHeight, rows, tone, raw);
        break;
    case FramePath::Smoothed: SmoothToOutput(in.frame, rows, tone, raw, in.smoothingArea); break;
    case FramePath::Fitted: FitToOutput(in.frame, in.width, in.height, rows, tone, raw); break;
    }
}

}  // namespace livescan
