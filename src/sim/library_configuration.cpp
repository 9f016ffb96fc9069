#include "sim/library_configuration.h"

#include <vector>

#include "sim/simulation.h"
#include "sim/simulation_options.h"

namespace livescan::sim {

namespace {

// Far more than any set of options: a larger file is not a configuration.
constexpr long kMostFileBytes = 65536;

}  // namespace

void ReadConfigurationFile(std::FILE* file, Configuration& c) {
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0 && static_cast<long>(c.text.size()) <= kMostFileBytes)
        c.text.append(buffer, n);
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) {
        c.error = "cannot be read";
    } else if (static_cast<long>(c.text.size()) > kMostFileBytes) {
        c.error = "is larger than " + std::to_string(kMostFileBytes) + " bytes";
    }
    if (c.text.compare(0, 3, "\xEF\xBB\xBF") == 0) c.text.erase(0, 3);
}

std::string PrefixedLines(const char* prefix, const std::string& text) {
    std::string lines;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines += prefix + text.substr(start, end - start) + "\n";
        start = end + 1;
    }
    return lines;
}

void SetUpConfiguredDevice(const Configuration& configuration,
                           const std::function<void(const std::string& text, bool important)>& tell) {
    const std::string source = Shown(configuration.source);
    auto refuse = [&](const std::string& reason) {
        tell(source + ": " + reason + "; no simulated device is plugged in", true);
    };
    if (!configuration.error.empty()) return refuse(configuration.error);
    std::vector<std::string> words;
    std::string error;
    if (!SplitWords(configuration.text, words, error)) return refuse(error);
    std::vector<SimulationOptions> devices;
    error = ParseSimulationDevices(words, devices);
    if (!error.empty()) return refuse(error);

    // A finger already in the cache is brought in before the device is
    // plugged in, from when its timed events count.
    for (const SimulationOptions& options : devices) PrepareFrames(options);
    Simulation& simulation = Simulation::Instance();
    const SetupResult setup = simulation.PlugAll(devices, [tell](const std::string& line) { tell(line, false); });
    if (setup.status != SetupStatus::Ok) return refuse(setup.message);
    tell("configured by " + source + "\n" + setup.message + "\ntransport: " + simulation.TransportLine(), false);
    const std::string refusal = simulation.RecordRefusal();
    if (!refusal.empty()) tell("the library refuses the simulated sensor's parameter record: " + refusal, true);
}

}  // namespace livescan::sim
