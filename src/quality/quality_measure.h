// The quality measure: what a grey image of a fingerprint at about 500 ppi
// shows, block by block and as a whole, combined into one score of 0 to 100
// whose higher values mean a likelier match, and the feedback a person can
// act on. Pure: it reads the image and nothing else, keeps no state, and may
// run on any number of threads at once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "quality/grey_image.h"
#include "quality/quality_features.h"

namespace livescan::quality {

// The sizes and resolutions the measure judges.
constexpr int kMinSide = 32;  // pixels: two blocks
constexpr int kMaxSide = 4096;
constexpr int kMinPpi = 450, kMaxPpi = 550;

enum class InputProblem { None, Argument, TooLarge, Unsupported };

// Whether an image of this size and resolution can be judged; `why` says
// why not, in a sentence.
InputProblem CheckQualityInput(int width, int height, int ppi, std::string& why);

// The values behind the feedback: for each flag its fitted value, 0 .. 1000
// (raised above 500), and the measures a person can read it from.
struct FeedbackValues {
    int noFinger = 0;   // no finger, or contrast too low
    int placement = 0;  // finger too small or off the sensor
    int dryness = 0;    // too dry
    int wetness = 0;    // too wet or smudged
    int lightness = 0;  // pressed too lightly
    int motion = 0;     // moved
    int area = 0;       // the foreground, pixels
    int edgeShare = 0;  // the foreground's share along the edge of the sensor's view, 1/1000
};

struct QualityMeasurement {
    int score = 0;  // 0 .. 100
    int flags = 0;  // FeedbackFlag bits
    int foregroundPixels = 0;
    int minutiae = 0;
    int usableMinutiae = 0;
    FeedbackValues values;
    FeatureVector features{};
    // The quality map: one value 0 .. 100 per 16 x 16 block, rows of
    // mapWidth, 0 outside the foreground.
    int mapWidth = 0, mapHeight = 0;
    std::vector<std::uint8_t> map;
};

// Measures `image`, which CheckQualityInput accepted. Throws std::bad_alloc
// when its working memory (a few bytes a pixel) cannot be had.
QualityMeasurement MeasureQuality(const GreyImage& image);

}  // namespace livescan::quality
