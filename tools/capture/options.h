// The capture tool's command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "formats.h"
#include "sim/simulation_options.h"

namespace capture_tool {

// Exit statuses.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;  // the library, the device or a file failed
constexpr int kExitUsage = 2;   // the command line is wrong

struct Options {
    bool help = false;
    bool quiet = false;
    std::string output = "finger.bmp";
    int count = 1;
    bool raw = false;
    std::optional<int> brightness;
    std::optional<int> contrast;
    std::optional<std::uint32_t> waitFingerMs;
    std::optional<int> beep;
    // Judge each image with the image library's quality measure; with a
    // minimum score, capture each image up to `maxTries` times until one
    // reaches it.
    bool quality = false;
    std::optional<int> minQuality;
    std::optional<int> maxTries;

    // The form of the files written (formats.h), and a file to convert
    // instead of capturing.
    FormatOptions formats;
    std::string from;

    // Every build: list the interfaces the library would look at, and what
    // became of each, instead of capturing.
    bool list = false;

    // The Linux build, which loads liblivescan.so.1.
    std::string library = "liblivescan.so.1";

    // The Windows build, which loads livescan.dll.
    std::string dll = "livescan.dll";
    bool byOrdinal = false;

    // The extended interface (livescan_ex.h): list the readers, or take
    // images from one reader by its identifier (the first free one when
    // none is given), as a preview, or by auto-capture at a score.
    bool listReaders = false;
    std::string reader;
    bool readerGiven = false;
    bool preview = false;
    bool countGiven = false;
    std::optional<int> autoCaptureScore;
    int consecutive = 3;
    std::optional<std::uint32_t> deadlineMs;
    bool UsesReaders() const { return listReaders || readerGiven || preview || autoCaptureScore.has_value(); }

    // The native build's simulated device; `simulation.given` lists those
    // given, as typed. `--device` begins a further device's words.
    livescan::sim::SimulationOptions simulation;
    std::vector<livescan::sim::SimulationOptions> moreDevices;

    // Options given that belong to one build only, as typed.
    std::vector<std::string> windowsOnly;
    std::vector<std::string> linuxOnly;
};

// Reads the command line into `options`. Empty on success, else what is
// wrong, for a usage message.
std::string ParseOptions(int argc, char** argv, Options& options);

// The builds of the tool.
enum class Build { Simulated, Windows, Linux };

// The --help text.
std::string HelpText(const char* program, Build build);

// The file for image `index` (1-based) of `count`: the output name as given
// for a single image, "-<index>" before the extension otherwise; with
// `extension` the name's own extension (".bmp" or none) is replaced.
std::string ImagePath(const std::string& output, int index, int count, const char* extension = nullptr);

}  // namespace capture_tool
