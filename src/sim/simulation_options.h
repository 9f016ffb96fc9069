// The options that describe a simulated device, as the capture tool takes
// them on its command line and the simulated-device builds of the library
// take them from LIVESCAN_SIM (or livescan-sim.txt beside the library).
// Parsing needs nothing but the standard library: every build of the tool
// reads them, if only to refuse them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace livescan::sim {

struct SimulationOptions {
    std::string sensor = "256x360";
    std::string transport = "storage";
    std::uint32_t seed = 1;
    std::uint32_t impression = 1;  // the first capture's; each frame after it shows the next
    bool sameImpression = false;   // every frame shows that one
    // How presses vary; unset: the simulator's own ranges.
    std::optional<double> shiftMm, rotationDeg, distortion;
    std::optional<std::pair<double, double>> pressure, moisture;
    std::string replay;
    std::string saveFrame;
    std::optional<std::uint32_t> fingerAfterMs;
    std::optional<int> unplugAfter;
    std::optional<std::uint32_t> replugAfterMs;
    std::vector<std::string> given;  // the options given, as typed
};

// Whether `arg` is a simulation option, and if so whether its value was
// good. `take` gives the option's value (after '=' or the next word).
enum class OptionTaken { NotOurs, Taken, Wrong };
OptionTaken ParseSimulationOption(const std::string& arg, const std::function<bool(std::string&)>& take,
                                  SimulationOptions& options, std::string& error);
// True for a simulation option that takes no value.
bool IsSimulationFlag(const std::string& arg);
// What is wrong with the options together; empty when nothing.
std::string CheckSimulationOptions(const SimulationOptions& options);

// Options as words separated by blanks ("--sensor 400x302 --transport hid"),
// each option's value in the next word or after '='. Empty when they are
// good, else what is wrong.
std::string ParseSimulationText(const std::string& text, SimulationOptions& options);

}  // namespace livescan::sim
