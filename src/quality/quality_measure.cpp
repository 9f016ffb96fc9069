#include "quality/quality_measure.h"

#include <algorithm>
#include <cmath>

#include "quality/block_field.h"
#include "quality/cell_moments.h"
#include "quality/feedback.h"
#include "quality/foreground.h"
#include "quality/frequency_analysis.h"
#include "quality/local_clarity.h"
#include "quality/minutiae.h"
#include "quality/motion.h"
#include "quality/orientation_flow.h"
#include "quality/quality_model.h"
#include "quality/ridge_samples.h"
#include "quality/ridge_valley_uniformity.h"

namespace livescan::quality {

namespace {

// What each block's window shows across its ridges.
struct BlockRidges {
    FrequencyAnalysis frequency;
    LocalClarity clarity;
    RidgeValleyRatios ratios;
};

// A block is touched where it varies more than a sensor's noise or is
// clearly darker than the bare glass, whose grey is that of the image's
// brighter flat blocks (the brightest blocks' where none is flat: a finger
// over the whole view); it shows ridges where its window's signature has one clear
// frequency, its gradients a direction and its ridges some contrast.
constexpr double kTouchedDeviation = 5.0, kTouchedDarker = 30.0;
constexpr double kRidgedFrequency = 0.25, kRidgedCertainty = 0.30, kRidgedContrast = 8.0, kRidgedClarity = 0.68;

// The value at `share` (0 .. 1) of the sorted values.
double Quantile(std::vector<double> values, double share) {
    if (values.empty()) return 0.0;
    const auto at = static_cast<std::size_t>(share * static_cast<double>(values.size() - 1));
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(at), values.end());
    return values[at];
}

double Median(std::vector<double> values) {
    if (values.empty()) return 0.0;
    const std::size_t mid = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(mid), values.end());
    return values[mid];
}

// The bare glass's grey: that of the brighter flat windows (a smear is flat
// too, but dark), or where no window is flat the brightest tenth's.
double GlassGrey(const BlockField& field) {
    std::vector<double> flat, all;
    for (const BlockWindow& b : field.blocks) {
        all.push_back(b.mean);
        if (b.deviation < kTouchedDeviation) flat.push_back(b.mean);
    }
    return Quantile(flat.empty() ? all : flat, 0.9);
}

struct Moments {
    double sum = 0, sumSquares = 0;
    int n = 0;
    void Add(double v) {
        sum += v;
        sumSquares += v * v;
        ++n;
    }
    double Mean() const { return n > 0 ? sum / n : 0.0; }
    double Deviation() const {
        if (n < 2) return 0.0;
        const double m = Mean();
        return std::sqrt(std::max(0.0, sumSquares / n - m * m));
    }
};

int Scaled(double value, double unit) {
    const double v = std::round(value * unit);
    return v > 2e9 ? 2000000000 : v < -2e9 ? -2000000000 : static_cast<int>(v);
}

double Clamp01(double v) {
    return v < 0 ? 0.0 : v > 1 ? 1.0 : v;
}

// A block's own quality, 0 .. 100: clear, certain ridges of one frequency.
int LocalQuality(const BlockWindow& b, const BlockRidges& r) {
    const double q = Clamp01((r.clarity.clarity - 0.65) / 0.27) * Clamp01((b.certainty - 0.2) / 0.6) *
                     Clamp01((r.frequency.score - 0.2) / 0.25);
    return static_cast<int>(std::lround(100.0 * q));
}

}  // namespace

InputProblem CheckQualityInput(int width, int height, int ppi, std::string& why) {
    if (width <= 0 || height <= 0) {
        why = "the image has no pixels (" + std::to_string(width) + " x " + std::to_string(height) + ")";
        return InputProblem::Argument;
    }
    if (width > kMaxSide || height > kMaxSide) {
        why = "the image is " + std::to_string(width) + " x " + std::to_string(height) + "; at most " +
              std::to_string(kMaxSide) + " pixels a side are judged";
        return InputProblem::TooLarge;
    }
    if (width < kMinSide || height < kMinSide) {
        why = "the image is " + std::to_string(width) + " x " + std::to_string(height) + "; at least " +
              std::to_string(kMinSide) + " pixels a side are needed to judge it";
        return InputProblem::Unsupported;
    }
    if (ppi < kMinPpi || ppi > kMaxPpi) {
        why = "the image has " + std::to_string(ppi) + " pixels per inch; quality is judged at 500 ppi (" +
              std::to_string(kMinPpi) + " to " + std::to_string(kMaxPpi) + "): resample it first";
        return InputProblem::Unsupported;
    }
    return InputProblem::None;
}

QualityMeasurement MeasureQuality(const GreyImage& image) {
    QualityMeasurement out;
    const CellGrid cells = MeasureCells(image);
    const BlockField field = MeasureBlocks(image, cells);
    const std::size_t count = field.blocks.size();

    const double glass = GlassGrey(field);
    std::vector<BlockTraits> traits(count);
    std::vector<BlockRidges> ridges(count);
    RidgeSamples samples;
    for (int by = 0; by < field.blocksY; ++by)
        for (int bx = 0; bx < field.blocksX; ++bx) {
            const std::size_t i = static_cast<std::size_t>(by) * field.blocksX + bx;
            const BlockWindow& b = field.blocks[i];
            BlockTraits& t = traits[i];
            const CellMoments own = cells.Sum(2 * bx, 2 * by, 2 * bx + 2, 2 * by + 2);
            t.pixels = static_cast<int>(own.count);
            t.black = static_cast<int>(own.black);
            t.white = static_cast<int>(own.white);
            t.outside = own.sum == 255 * own.count && own.sumSquares == 255 * 255 * own.count;
            t.touched = !t.outside && (b.deviation >= kTouchedDeviation || b.mean <= glass - kTouchedDarker);
            if (!t.touched) continue;
            SampleAcrossRidges(image, b, samples);
            BlockRidges& r = ridges[i];
            r.frequency = AnalyseFrequencies(samples);
            r.clarity = MeasureClarity(samples);
            r.ratios = MeasureRidgeValleyRatios(samples);
            t.ridged = r.frequency.score >= kRidgedFrequency && b.certainty >= kRidgedCertainty &&
                       r.clarity.contrast >= kRidgedContrast && r.clarity.clarity >= kRidgedClarity;
        }
    const Foreground fg = FindForeground(field, traits);
    int touchedPixels = 0, touchedBlocks = 0, smearBlocks = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (!traits[i].touched) continue;
        touchedPixels += traits[i].pixels;
        ++touchedBlocks;
        if (!traits[i].ridged && field.blocks[i].mean <= glass - kTouchedDarker) ++smearBlocks;
    }
    const double flow = MeasureOrientationFlow(field, fg.mask);

    // Over the foreground.
    Moments certainty, frequency, clarity, ratios, ridgeShare, broken, filled, grey, local;
    std::vector<double> contrasts, contrastToNoise, contrastToGrain, grainToWander, periods;
    int lowCertainty = 0, black = 0, white = 0;
    double coherent = 0;
    out.mapWidth = field.blocksX;
    out.mapHeight = field.blocksY;
    out.map.assign(count, 0);
    for (std::size_t i = 0; i < count; ++i) {
        if (fg.mask[i] == 0) continue;
        const BlockWindow& b = field.blocks[i];
        const BlockRidges& r = ridges[i];
        certainty.Add(b.certainty);
        if (b.certainty < 0.5) ++lowCertainty;
        coherent += b.certainty * traits[i].pixels;
        black += traits[i].black;
        white += traits[i].white;
        frequency.Add(r.frequency.score);
        clarity.Add(r.clarity.clarity);
        for (int k = 0; k < r.ratios.count; ++k) ratios.Add(r.ratios.ratio[k]);
        ridgeShare.Add(r.clarity.ridgeShare);
        broken.Add(r.clarity.broken);
        filled.Add(r.clarity.filled);
        grey.Add(b.mean);
        contrasts.push_back(r.clarity.contrast);
        const double wander = std::max(r.clarity.wander, 0.5);
        contrastToNoise.push_back(r.clarity.contrast / wander);
        grainToWander.push_back(r.clarity.grain / wander);
        contrastToGrain.push_back(r.clarity.contrast / std::max(r.clarity.grain, 0.25));
        if (r.frequency.period > 0) periods.push_back(r.frequency.period);
        const int q = LocalQuality(b, r);
        out.map[i] = static_cast<std::uint8_t>(q);
        local.Add(q);
    }
    const double period = periods.empty() ? 9.0 : Median(periods);
    const MinutiaeFound minutiae = FindMinutiae(image, field, fg.mask, fg.inner, period);
    int usable = 0;
    for (const Minutia& m : minutiae.kept)
        if (out.map[static_cast<std::size_t>(m.y / kBlock) * field.blocksX + m.x / kBlock] >= 50) ++usable;
    std::vector<double> rootEnergy(count, 0.0);
    for (std::size_t i = 0; i < count; ++i) rootEnergy[i] = std::sqrt(field.blocks[i].energy);
    const double motion = MeasureMotion(field, fg.inner, rootEnergy);

    double imageSum = 0;
    for (const CellMoments& c : cells.cells) imageSum += static_cast<double>(c.sum);
    const double imageMean = imageSum / (static_cast<double>(image.width) * image.height);

    FeatureVector& f = out.features;
    f[kForegroundArea] = fg.pixels;
    f[kCertaintyMean] = Scaled(certainty.Mean(), 1000);
    f[kCertaintyLowShare] = fg.blocks > 0 ? Scaled(static_cast<double>(lowCertainty) / fg.blocks, 1000) : 0;
    f[kFlow] = Scaled(flow, 1000);
    f[kFrequencyMean] = Scaled(frequency.Mean(), 1000);
    f[kFrequencyDeviation] = Scaled(frequency.Deviation(), 1000);
    f[kClarityMean] = Scaled(clarity.Mean(), 1000);
    f[kClarityDeviation] = Scaled(clarity.Deviation(), 1000);
    f[kRidgeValleyUniformity] = Scaled(ratios.Deviation(), 1000);
    f[kContrast] = Scaled(Median(contrasts), 10);
    f[kContrastToNoise] = Scaled(Median(contrastToNoise), 100);
    f[kGrainToWander] = Scaled(Median(grainToWander), 1000);
    f[kMinutiae] = static_cast<int>(minutiae.kept.size());
    f[kUsableMinutiae] = usable;
    f[kSpuriousMinutiae] = minutiae.spurious;
    f[kRidgeShare] = Scaled(ridgeShare.Mean(), 1000);
    f[kBroken] = Scaled(broken.Mean(), 1000);
    f[kFilled] = Scaled(filled.Mean(), 1000);
    f[kEdgeShare] = Scaled(fg.edgeShare, 1000);
    // The view's size as the radius of a disc of its area.
    const double viewRadius = std::sqrt(std::max(1, fg.viewPixels) / 3.141592653589793);
    f[kCentreOffset] = Scaled(std::sqrt(fg.centreX * fg.centreX + fg.centreY * fg.centreY) / viewRadius, 1000);
    f[kCoverage] = fg.viewPixels > 0 ? Scaled(static_cast<double>(fg.pixels) / fg.viewPixels, 1000) : 0;
    f[kClippedBlack] = fg.pixels > 0 ? Scaled(static_cast<double>(black) / fg.pixels, 1000) : 0;
    f[kClippedWhite] = fg.pixels > 0 ? Scaled(static_cast<double>(white) / fg.pixels, 1000) : 0;
    f[kViewArea] = fg.viewPixels;
    f[kMotion] = Scaled(motion, 1000);
    f[kImageMean] = Scaled(imageMean, 10);
    f[kForegroundMean] = Scaled(grey.Mean(), 10);
    f[kLocalQualityMean] = Scaled(local.Mean(), 1);
    f[kCoherentArea] = Scaled(coherent, 1);
    f[kPeriod] = Scaled(period, 100);
    f[kTouchedArea] = touchedPixels;
    f[kContrastToGrain] = Scaled(Median(contrastToGrain), 100);
    f[kSmearShare] = touchedBlocks > 0 ? Scaled(static_cast<double>(smearBlocks) / touchedBlocks, 1000) : 0;

    out.foregroundPixels = fg.pixels;
    out.minutiae = static_cast<int>(minutiae.kept.size());
    out.usableMinutiae = usable;
    out.score = ScoreFeatures(f);
    out.flags = JudgeFeedback(f, IndexFlags(f), out.values);
    // An image without a finger on it has no quality, whatever the model
    // makes of its few blocks.
    if ((out.flags & kNoFinger) != 0 && f[kForegroundArea] < kNoFingerPixels) out.score = 0;
    return out;
}

}  // namespace livescan::quality
