// The simulated device's options, in the words the capture tool takes on its
// command line (--sensor 400x302 --transport hid --seed 7 ...) and the
// simulated-device DLL takes from LIVESCAN_SIM or livescan-sim.txt: one
// parser, one set of messages, one help text. Nothing here touches a device;
// the Windows capture tool links it only to know these words and refuse
// them.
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
    std::string transport = "storage";  // storage, hid or proxy
    std::uint32_t seed = 1;
    std::uint32_t impression = 1;  // the first frame's; each frame after it shows the next
    bool sameImpression = false;   // every frame shows that one
    // How presses vary; unset: the simulator's own ranges.
    std::optional<double> shiftMm, rotationDeg, distortion;
    std::optional<std::pair<double, double>> pressure, moisture, motion, noise;
    std::string replay;
    std::string saveFrame;
    std::optional<std::uint32_t> fingerAfterMs;
    std::optional<int> unplugAfter;
    std::optional<std::uint32_t> replugAfterMs;
    bool busTime = false;  // transfers take their USB bus time
    // Times from the start, rising, at which the device is unplugged and
    // plugged back in by turns (the first unplugs it).
    std::vector<std::uint32_t> timetable;
    // A press that lands and settles: the finger lands `pressAtMs` after the
    // start (the sensor is bare before), its pressure and contact grow to
    // the impression's over `settleMs` while its placement holds, and it
    // leaves at `liftAtMs`. Every frame of the press shows the same
    // impression with a fresh sensor noise.
    std::optional<std::uint32_t> pressAtMs;
    std::uint32_t settleMs = 600;
    std::optional<std::uint32_t> liftAtMs;

    // The options given, as typed (without '=value'), in order.
    std::vector<std::string> given;
};

enum class OptionRead {
    NotOurs,  // not a simulation option
    Read,     // read into the options
    Wrong,    // a simulation option whose value is missing or wrong
};

// Reads the simulation option `name` (as typed, without '=value') into
// `options`. Its value is `inlineValue` when one was given after '=', else
// the next word, which `next` hands out (false when no word is left).
// Wrong sets `error` to what is wrong, as a usage message says it.
OptionRead ReadSimulationOption(const std::string& name, const std::optional<std::string>& inlineValue,
                                const std::function<bool(std::string&)>& next, SimulationOptions& options,
                                std::string& error);

// What is wrong across the options once all are read (--replug-after
// without --unplug-after, --replay with a finger's options); empty when
// nothing is.
std::string CheckSimulationOptions(const SimulationOptions& options);

// Reads a list of words that holds simulation options only, with their
// values as the next word or after '=', and checks them across. Empty on
// success, else what is wrong; any other option is refused by its name.
std::string ParseSimulationWords(const std::vector<std::string>& words, SimulationOptions& options);

// The word that begins the options of a further device.
constexpr char kDeviceWord[] = "--device";

// Words for several devices: each `--device` begins the options of the next
// one (the words before the first describe the first). Every device must
// have a seed of its own. Empty on success, else what is wrong, naming the
// device by its number when there are several.
std::string ParseSimulationDevices(const std::vector<std::string>& words, std::vector<SimulationOptions>& devices);

// Splits `text` into words at blanks (spaces, tabs, line ends). Double quotes
// keep blanks inside a word and are dropped ("--replay" "C:\My Frames\a.raw",
// or --replay="C:\My Frames\a.raw"); a backslash is an ordinary character.
// False, with `error` set, when a quote is left open.
bool SplitWords(const std::string& text, std::vector<std::string>& words, std::string& error);

// The help lines of these options, as the capture tool shows them under its
// simulated device.
std::string SimulationOptionsHelp();

// A whole decimal number within [low, high], nothing before or after it:
// digits, with a sign in front at most.
bool ParseWholeNumber(const std::string& text, long long low, long long high, long long& value);

// A decimal number within [low, high]: digits with a point among or before
// them, a sign in front at most; never hexadecimal, an exponent, inf or nan,
// and the point a point whatever the host's locale.
bool ParseDecimal(const std::string& text, double low, double high, double& value);

// A word of the configuration as a message shows it: control bytes and bytes
// that are not UTF-8 as \xNN (a backslash itself stays as it is), the rest
// as given.
std::string Shown(const std::string& text);

}  // namespace livescan::sim
