// The quality score's and the flags' coefficients, written by
// tools/fit_quality.py (fit --write); edit the tool, not this file. Made with
//     tools/fit_quality.py collect --set fit && tools/fit_quality.py fit --write
// from 1440 probes of 120 fingers (seeds 1001 to 1120), 70 % of them degraded
// by one of the simulator's degradations at one of five levels and the rest
// ordinary presses, on all four sensors, and 40 images without a finger;
// each probe compared by bozorth3 (libfprint, threshold 40) with its finger
// enrolled from five good impressions on the 256 x 360 sensor.
//
// The score: least squares of log(1 + bozorth3 score, taken up to 400) on
// the terms below (ridge penalty 0.001 on the standardised terms), placed on
// 0 .. 100 between the log scores of 5 and 300. The flags: logistic models
// (ridge penalty 0.001) of the images that show a degradation badly.
#include "quality/quality_model.h"

#include <cmath>

#include "quality/exact_math.h"

namespace livescan::quality {

namespace {

struct Term {
    Feature feature;
    int low, high;  // the feature is clamped to [low, high]
    bool log;       // then taken as log(1 + v), else as (v - low) / (high - low)
    double weight;
};

constexpr Term kTerms[] = {
    {kUsableMinutiae, 0, 80, true, 0.09265503857677802},
    {kMinutiae, 0, 100, true, 1.1134834305855976},
    {kSpuriousMinutiae, 0, 400, true, 0.1172322955091195},
    {kForegroundArea, 0, 92160, false, -3.04491945346817},
    {kCoherentArea, 0, 92160, false, 1.811649452895834},
    {kCoverage, 0, 1000, false, 1.2591448591683148},
    {kClarityMean, 600, 1000, false, -1.3760641460298182},
    {kClarityDeviation, 0, 300, false, 0.5083571945558384},
    {kCertaintyMean, 0, 1000, false, 4.232228745256218},
    {kCertaintyLowShare, 0, 1000, false, 1.4641405431208823},
    {kFrequencyMean, 0, 1000, false, -3.1358305710289973},
    {kFlow, 0, 300, false, -0.51374755104539},
    {kContrast, 0, 2000, false, 4.473937854115704},
    {kContrastToNoise, 0, 1500, false, -1.0558528432258987},
    {kContrastToGrain, 0, 4000, false, -0.24023357855130584},
    {kMotion, 0, 1000, false, -0.6272550011140183},
    {kLocalQualityMean, 0, 100, false, -2.4137515762662543},
    {kRidgeValleyUniformity, 0, 1500, false, -0.42460291225514474},
    {kEdgeShare, 0, 1000, false, -1.850460071967005},
    {kSmearShare, 0, 1000, false, -0.6736627661904069},
    {kBroken, 0, 1000, false, -3.0253814634546403},
    {kFilled, 0, 1000, false, -3.1055207640492193},
};

constexpr double kIntercept = 1.0084929135791705;
constexpr double kLowLog = 1.791759469228055, kHighLog = 5.707110264748875;

struct FlagModel {
    FeedbackFlag flag;
    double intercept;
    struct {
        Feature feature;
        double weight;
    } terms[8];
};

constexpr FlagModel kFlagModels[] = {
    {kNoFinger,
     4.450978417217564,
     {{kContrastToGrain, 0.0005301800037234966},
      {kGrainToWander, 0.030129123643462524},
      {kContrast, 0.007757524019275989},
      {kCertaintyMean, -0.015763676369913573},
      {kCoverage, 0.0022346787869115133},
      {kFrequencyMean, -0.0013148542159684175},
      {kClarityMean, -0.012100822539400095}}},
    {kTooSmall,
     -5.934853106168886,
     {{kCoverage, -0.004043620869736605},
      {kEdgeShare, 0.015696959599049883},
      {kCentreOffset, 0.014245989224251344},
      {kForegroundArea, -6.614363398932864e-05}}},
    {kTooDry,
     -11.858313820542154,
     {{kBroken, 0.05311568609017647},
      {kRidgeShare, -0.018103216739362177},
      {kContrast, -0.008825109650914889},
      {kForegroundMean, 0.00598137724411048},
      {kSpuriousMinutiae, 0.012284219573874869},
      {kContrastToGrain, -3.753893424883832e-05},
      {kClarityMean, -0.0008792041868588539}}},
    {kTooWet,
     -21.52384895780967,
     {{kFilled, 0.023505583085416306},
      {kRidgeShare, 0.04216026241543519},
      {kSmearShare, 0.016557192155203373},
      {kForegroundMean, -0.009080020980038064},
      {kContrast, -0.0048320104775383035},
      {kClarityMean, 0.01124353505102308}}},
    {kTooLight,
     -7.0505016144787875,
     {{kForegroundArea, -0.00020324035965498192},
      {kCoverage, 0.000988487559866931},
      {kEdgeShare, -0.0013730184471106314},
      {kRidgeShare, -0.006800457810658272},
      {kContrast, 0.005881547794113024},
      {kForegroundMean, 0.007780682682467551},
      {kCentreOffset, -0.006839306049588915}}},
    {kMoved, -7.892697148634204, {{kMotion, 0.014026825083798433}, {kSmearShare, 0.0033362939746433935}}},
};

}  // namespace

int ScoreFeatures(const FeatureVector& f) {
    double z = kIntercept;
    for (const Term& t : kTerms) {
        const int v = f[t.feature] < t.low ? t.low : f[t.feature] > t.high ? t.high : f[t.feature];
        const double x = t.log ? ExactLog1p(v) : static_cast<double>(v - t.low) / (t.high - t.low);
        z += t.weight * x;
    }
    const double score = std::floor(100.0 * (z - kLowLog) / (kHighLog - kLowLog) + 0.5);
    return score < 0 ? 0 : score > 100 ? 100 : static_cast<int>(score);
}

FlagIndices IndexFlags(const FeatureVector& f) {
    FlagIndices out{};
    for (const FlagModel& m : kFlagModels) {
        double z = m.intercept;
        for (const auto& t : m.terms)
            if (t.weight != 0) z += t.weight * f[t.feature];
        out[FlagSlot(m.flag)] = static_cast<int>(std::floor(1000.0 * Logistic(z) + 0.5));
    }
    return out;
}

}  // namespace livescan::quality
