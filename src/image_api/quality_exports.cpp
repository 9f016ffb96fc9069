// The image library's quality exports over the quality measure
// (src/quality). None lets an exception out; every failure leaves its
// detail for LSI_LastErrorDetail.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "image_api/status.h"
#include "livescan_image.h"
#include "quality/feedback.h"
#include "quality/quality_measure.h"

namespace {

using livescan::image::ClearDetail;
using livescan::image::Fail;
using livescan::image::Status;
namespace quality = livescan::quality;

int Code(Status s) {
    return static_cast<int>(s);
}

// Checks the image record and measures it into `result`.
Status Measure(const LSI_Image* image, LSI_Quality* result, quality::QualityMeasurement& m) {
    if (image == nullptr) return Fail(Status::Argument, "no image");
    if (result != nullptr && result->size < static_cast<int>(sizeof(LSI_Quality)))
        return Fail(Status::Argument, "the result's size is %d; set it to sizeof(LSI_Quality), %d", result->size,
                    static_cast<int>(sizeof(LSI_Quality)));
    std::string why;
    switch (quality::CheckQualityInput(image->width, image->height, image->ppi, why)) {
    case quality::InputProblem::None: break;
    case quality::InputProblem::Argument: return Fail(Status::Argument, "%s", why.c_str());
    case quality::InputProblem::TooLarge: return Fail(Status::TooLarge, "%s", why.c_str());
    case quality::InputProblem::Unsupported: return Fail(Status::Unsupported, "%s", why.c_str());
    }
    if (image->pixels == nullptr) return Fail(Status::Argument, "the image has no pixels (null)");
    try {
        m = quality::MeasureQuality({image->pixels, image->width, image->height});
    } catch (const std::bad_alloc&) {
        return Fail(Status::Memory, "no memory to judge a %d x %d image", image->width, image->height);
    } catch (...) {
        return Fail(Status::Internal, "the quality measure failed");
    }
    if (result != nullptr) {
        const int size = result->size;
        *result = LSI_Quality{};
        result->size = size;
        result->score = m.score;
        result->flags = m.flags;
        result->foregroundPixels = m.foregroundPixels;
        result->minutiae = m.minutiae;
        result->usableMinutiae = m.usableMinutiae;
        result->mapWidth = m.mapWidth;
        result->mapHeight = m.mapHeight;
        result->noFinger = m.values.noFinger;
        result->placement = m.values.placement;
        result->dryness = m.values.dryness;
        result->wetness = m.values.wetness;
        result->lightness = m.values.lightness;
        result->motion = m.values.motion;
        result->edgeShare = m.values.edgeShare;
    }
    return Status::Ok;
}

// The map's size for an image, checked against the side limit.
bool MapSize(int width, int height, int& w, int& h) {
    if (width <= 0 || height <= 0 || width > quality::kMaxSide || height > quality::kMaxSide) return false;
    w = (width + LSI_QUALITY_BLOCK - 1) / LSI_QUALITY_BLOCK;
    h = (height + LSI_QUALITY_BLOCK - 1) / LSI_QUALITY_BLOCK;
    return true;
}

}  // namespace

extern "C" {

int LSI_API LSI_QualityMapSize(int width, int height, int* mapWidth, int* mapHeight) {
    ClearDetail();
    if (mapWidth == nullptr || mapHeight == nullptr) return Code(Fail(Status::Argument, "no place for the map's size"));
    int w = 0, h = 0;
    if (!MapSize(width, height, w, h))
        return Code(Fail(width > quality::kMaxSide || height > quality::kMaxSide ? Status::TooLarge : Status::Argument,
                         "no quality map for a %d x %d image", width, height));
    *mapWidth = w;
    *mapHeight = h;
    return LSI_OK;
}

int LSI_API LSI_MeasureQuality(const LSI_Image* image, LSI_Quality* result, unsigned char* map, int mapBytes) {
    ClearDetail();
    if (result == nullptr) return Code(Fail(Status::Argument, "no result record"));
    if (mapBytes < 0 || (map == nullptr && mapBytes != 0))
        return Code(Fail(Status::Argument, "a map of %d bytes at %s", mapBytes, map == nullptr ? "null" : "a buffer"));
    if (map != nullptr && image != nullptr) {
        int w = 0, h = 0;
        if (MapSize(image->width, image->height, w, h) && mapBytes < w * h)
            return Code(
                Fail(Status::Argument, "the map needs %d bytes (%d x %d blocks); %d given", w * h, w, h, mapBytes));
    }
    quality::QualityMeasurement m;
    const Status s = Measure(image, result, m);
    if (s != Status::Ok) return Code(s);
    if (map != nullptr) std::memcpy(map, m.map.data(), m.map.size());
    return LSI_OK;
}

int LSI_API LSI_MeasureQualityMap(const LSI_Image* image, LSI_Quality* result, unsigned char** map) {
    ClearDetail();
    if (result == nullptr || map == nullptr) return Code(Fail(Status::Argument, "no result record or map pointer"));
    *map = nullptr;
    quality::QualityMeasurement m;
    const Status s = Measure(image, result, m);
    if (s != Status::Ok) return Code(s);
    auto* block = static_cast<unsigned char*>(std::malloc(m.map.size()));
    if (block == nullptr)
        return Code(Fail(Status::Memory, "no memory for a map of %d bytes", static_cast<int>(m.map.size())));
    std::memcpy(block, m.map.data(), m.map.size());
    *map = block;
    return LSI_OK;
}

const char* LSI_API LSI_QualityFlagText(int flag) {
    switch (flag) {
    case LSI_QUALITY_NO_FINGER: return "no finger or contrast too low";
    case LSI_QUALITY_TOO_SMALL: return "finger too small or off the sensor";
    case LSI_QUALITY_TOO_DRY: return "too dry";
    case LSI_QUALITY_TOO_WET: return "too wet or smudged";
    case LSI_QUALITY_TOO_LIGHT: return "pressed lightly";
    case LSI_QUALITY_MOVED: return "moved";
    default: return nullptr;
    }
}

int LSI_API LSI_QualityText(const LSI_Quality* result, char* text, int textBytes) {
    ClearDetail();
    if (result == nullptr || text == nullptr || textBytes <= 0)
        return Code(Fail(Status::Argument, "no result or no text buffer"));
    std::string line = "quality " + std::to_string(result->score);
    const char* separator = ": ";
    for (int bit = 1; bit <= LSI_QUALITY_MOVED; bit <<= 1) {
        if ((result->flags & bit) == 0) continue;
        line += separator;
        line += LSI_QualityFlagText(bit);
        separator = ", ";
    }
    const auto length = static_cast<int>(line.size());
    const int kept = length < textBytes ? length : textBytes - 1;
    std::memcpy(text, line.data(), static_cast<std::size_t>(kept));
    text[kept] = '\0';
    if (kept < length) return Code(Fail(Status::Argument, "the text needs %d bytes; %d given", length + 1, textBytes));
    return length;
}

int LSI_API LSI_QualityFeatureCount(void) {
    return quality::kFeatureCount;
}

const char* LSI_API LSI_QualityFeatureName(int index) {
    return quality::FeatureName(index);
}

int LSI_API LSI_QualityFeatures(const LSI_Image* image, LSI_Quality* result, int* values, int count) {
    ClearDetail();
    if (values == nullptr || count < 0) return Code(Fail(Status::Argument, "no place for the features"));
    quality::QualityMeasurement m;
    const Status s = Measure(image, result, m);
    if (s != Status::Ok) return Code(s);
    const int n = count < quality::kFeatureCount ? count : quality::kFeatureCount;
    for (int i = 0; i < n; ++i) values[i] = m.features[static_cast<std::size_t>(i)];
    return n;
}

}  // extern "C"
