// livescan_quality: judges fingerprint images with the image library's
// quality measure, as any caller of livescan_image.h would: a line for each
// file with the score and the feedback in words, or with --json the whole
// result, its features and the quality map, one JSON object a line (what
// tools/fit_quality.py reads).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "grey_file.h"
#include "livescan_image.h"

namespace {

const char* const kUsage =
    "Usage: livescan_quality [options] FILE...\n"
    "\n"
    "Judges fingerprint images (8-bit BMP files, or raw bytes with --raw) with\n"
    "the image library's quality measure and prints, for each, a line such as\n"
    "'finger.bmp: quality 63: pressed lightly'.\n"
    "\n"
    "  --raw WxH    the files hold raw grey bytes, W x H, row 0 at the top\n"
    "  --ppi N      the images' resolution (default: the BMP's own, else 500)\n"
    "  --map        also print the quality map, a digit per block (0 to 9)\n"
    "  --json       print each result as one JSON object a line: score, flags,\n"
    "               the values behind them, the features and the map\n"
    "  -h, --help   show this text\n"
    "\n"
    "Exit status: 0 every file judged; 1 a file could not be read or judged;\n"
    "2 the command line is wrong.\n";

std::string Escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        if (static_cast<unsigned char>(c) < 0x20) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\u%04x", c);
            out += hex;
        } else {
            out += c;
        }
    }
    return out;
}

void PrintJson(const std::string& path, const LSI_Quality& q, const std::vector<int>& features,
               const std::vector<unsigned char>& map) {
    char text[256];
    LSI_QualityText(&q, text, sizeof text);
    std::printf(
        "{\"file\": \"%s\", \"text\": \"%s\", \"score\": %d, \"flags\": %d, \"foreground_pixels\": %d, "
        "\"minutiae\": %d, \"usable_minutiae\": %d, \"values\": {\"no_finger\": %d, \"placement\": %d, "
        "\"dryness\": %d, \"wetness\": %d, \"lightness\": %d, \"motion\": %d, \"edge_share\": %d}, "
        "\"features\": {",
        Escaped(path).c_str(), Escaped(text).c_str(), q.score, q.flags, q.foregroundPixels, q.minutiae,
        q.usableMinutiae, q.noFinger, q.placement, q.dryness, q.wetness, q.lightness, q.motion, q.edgeShare);
    for (std::size_t i = 0; i < features.size(); ++i)
        std::printf("%s\"%s\": %d", i == 0 ? "" : ", ", LSI_QualityFeatureName(static_cast<int>(i)), features[i]);
    std::printf("}, \"map_width\": %d, \"map_height\": %d, \"map\": [", q.mapWidth, q.mapHeight);
    for (std::size_t i = 0; i < map.size(); ++i) std::printf("%s%d", i == 0 ? "" : ",", map[i]);
    std::printf("]}\n");
}

}  // namespace

int main(int argc, char** argv) {
    int rawWidth = 0, rawHeight = 0, ppi = 0;
    bool json = false, showMap = false;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        std::string v;
        if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (arg == "--json") {
            json = true;
        } else if (arg == "--map") {
            showMap = true;
        } else if (arg == "--raw") {
            if (!value(v) || std::sscanf(v.c_str(), "%dx%d", &rawWidth, &rawHeight) != 2 || rawWidth <= 0 ||
                rawHeight <= 0) {
                std::fprintf(stderr, "livescan_quality: --raw takes WxH, e.g. 256x360\n");
                return 2;
            }
        } else if (arg == "--ppi") {
            if (!value(v) || (ppi = std::atoi(v.c_str())) <= 0) {
                std::fprintf(stderr, "livescan_quality: --ppi takes a resolution, e.g. 500\n");
                return 2;
            }
        } else if (!arg.empty() && arg[0] == '-') {
            std::fprintf(stderr, "livescan_quality: unknown option '%s'\nTry 'livescan_quality --help'.\n",
                         arg.c_str());
            return 2;
        } else {
            files.push_back(arg);
        }
    }
    if (files.empty()) {
        std::fprintf(stderr, "livescan_quality: no file to judge\nTry 'livescan_quality --help'.\n");
        return 2;
    }
    int status = 0;
    for (const std::string& path : files) {
        quality_tool::GreyFile file;
        std::string error;
        if (!quality_tool::ReadGreyFile(path, rawWidth, rawHeight, file, error)) {
            std::fprintf(stderr, "livescan_quality: %s\n", error.c_str());
            status = 1;
            continue;
        }
        LSI_Image image{file.pixels.data(), file.width, file.height, ppi > 0 ? ppi : file.ppi > 0 ? file.ppi : 500};
        LSI_Quality q{};
        q.size = sizeof q;
        std::vector<int> features(static_cast<std::size_t>(LSI_QualityFeatureCount()));
        const int n = LSI_QualityFeatures(&image, &q, features.data(), static_cast<int>(features.size()));
        std::vector<unsigned char> map;
        if (n >= 0) {
            map.resize(static_cast<std::size_t>(q.mapWidth) * q.mapHeight);
            LSI_MeasureQuality(&image, &q, map.data(), static_cast<int>(map.size()));
        }
        if (n < 0) {
            std::fprintf(stderr, "livescan_quality: %s: %s (%s)\n", path.c_str(), LSI_StatusText(n),
                         LSI_LastErrorDetail());
            status = 1;
            continue;
        }
        if (json) {
            PrintJson(path, q, features, map);
            continue;
        }
        char text[256];
        LSI_QualityText(&q, text, sizeof text);
        std::printf("%s: %s\n", path.c_str(), text);
        if (showMap) {
            for (int y = 0; y < q.mapHeight; ++y) {
                std::string row = "  ";
                for (int x = 0; x < q.mapWidth; ++x) {
                    const int v = map[static_cast<std::size_t>(y) * q.mapWidth + x];
                    row += v == 0 ? '.' : static_cast<char>('0' + (v >= 100 ? 9 : v / 10));
                }
                std::printf("%s\n", row.c_str());
            }
        }
    }
    return status;
}
