#include "sim/simulation_options.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace livescan::sim {

namespace {

bool ParseNumber(const std::string& text, long long low, long long high, long long& value) {
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || end == text.c_str() || *end != '\0' || v < low || v > high) return false;
    value = v;
    return true;
}

bool ParseDecimal(const std::string& text, double low, double high, double& value) {
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (errno != 0 || end == text.c_str() || *end != '\0' || !(v >= low && v <= high)) return false;
    value = v;
    return true;
}

std::string Decimal(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

}  // namespace

bool IsSimulationFlag(const std::string& arg) {
    return arg == "--same-impression";
}

OptionTaken ParseSimulationOption(const std::string& arg, const std::function<bool(std::string&)>& take,
                                  SimulationOptions& o, std::string& error) {
    std::string text;
    long long n = 0;
    double d = 0;
    auto number = [&](long long low, long long high, const char* what) {
        if (!take(text)) {
            error = arg + " needs a value (" + what + ")";
            return false;
        }
        if (!ParseNumber(text, low, high, n)) {
            error = arg + ": '" + text + "' is not " + what + " (" + std::to_string(low) + " to " +
                    std::to_string(high) + ")";
            return false;
        }
        return true;
    };
    auto decimal = [&](double low, double high, const char* what) {
        if (!take(text)) {
            error = arg + " needs a value (" + what + ")";
            return false;
        }
        if (!ParseDecimal(text, low, high, d)) {
            error = arg + ": '" + text + "' is not " + what + " (" + Decimal(low) + " to " + Decimal(high) + ")";
            return false;
        }
        return true;
    };
    // LOW:HIGH, both within [low, high], LOW not above HIGH.
    auto range = [&](double low, double high, const char* what, std::optional<std::pair<double, double>>& out) {
        const std::string form = std::string(what) + " as LOW:HIGH, each " + Decimal(low) + " to " + Decimal(high);
        if (!take(text)) {
            error = arg + " needs a value (" + form + ")";
            return false;
        }
        const std::size_t colon = text.find(':');
        double a = 0, b = 0;
        if (colon == std::string::npos || !ParseDecimal(text.substr(0, colon), low, high, a) ||
            !ParseDecimal(text.substr(colon + 1), low, high, b) || a > b) {
            error = arg + ": '" + text + "' is not " + form;
            return false;
        }
        out = std::make_pair(a, b);
        return true;
    };
    bool good = true;
    if (arg == "--sensor") {
        good = take(o.sensor) && !o.sensor.empty();
        if (!good) error = arg + " needs a sensor name";
    } else if (arg == "--transport") {
        if (!take(o.transport)) {
            error = arg + " needs storage, hid or proxy";
            good = false;
        } else if (o.transport != "storage" && o.transport != "hid" && o.transport != "proxy") {
            error = arg + ": '" + o.transport + "' is not storage, hid or proxy";
            good = false;
        }
    } else if (arg == "--seed" || arg == "--impression") {
        good = number(0, 4294967295LL, arg == "--seed" ? "a seed" : "an impression");
        if (good) (arg == "--seed" ? o.seed : o.impression) = static_cast<std::uint32_t>(n);
    } else if (arg == "--same-impression") {
        o.sameImpression = true;
    } else if (arg == "--shift" || arg == "--rotation" || arg == "--distortion") {
        const bool shift = arg == "--shift", rotation = arg == "--rotation";
        good = decimal(0,
                       shift      ? 10
                       : rotation ? 45
                                  : 2,
                       shift      ? "a shift in mm"
                       : rotation ? "an angle in degrees"
                                  : "a strength");
        if (good) (shift ? o.shiftMm : rotation ? o.rotationDeg : o.distortion) = d;
    } else if (arg == "--pressure") {
        good = range(0.3, 2, "a pressure range", o.pressure);
    } else if (arg == "--moisture") {
        good = range(-1, 1, "a moisture range", o.moisture);
    } else if (arg == "--replay" || arg == "--save-frame") {
        std::string& path = arg == "--replay" ? o.replay : o.saveFrame;
        good = take(path) && !path.empty();
        if (!good) error = arg + " needs a file name";
    } else if (arg == "--finger-after" || arg == "--replug-after") {
        good = number(0, 3600000, "a time in milliseconds");
        if (good) (arg == "--finger-after" ? o.fingerAfterMs : o.replugAfterMs) = static_cast<std::uint32_t>(n);
    } else if (arg == "--unplug-after") {
        good = number(0, 1000000, "a number of commands");
        if (good) o.unplugAfter = static_cast<int>(n);
    } else {
        return OptionTaken::NotOurs;
    }
    if (!good) return OptionTaken::Wrong;
    o.given.push_back(arg);
    return OptionTaken::Taken;
}

std::string CheckSimulationOptions(const SimulationOptions& o) {
    if (o.replugAfterMs && !o.unplugAfter) return "--replug-after needs --unplug-after";
    // Everything about the synthetic finger is moot when the frame comes
    // from a file.
    for (const std::string& given : o.given)
        if (!o.replay.empty() && given != "--sensor" && given != "--transport" && given != "--replay" &&
            given != "--save-frame" && given != "--finger-after" && given != "--unplug-after" &&
            given != "--replug-after")
            return "--replay and " + given + " exclude each other: the frame comes from the file";
    return {};
}

std::string ParseSimulationText(const std::string& text, SimulationOptions& options) {
    std::vector<std::string> words;
    std::string word;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            if (!word.empty()) words.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty()) words.push_back(word);
    for (std::size_t i = 0; i < words.size(); ++i) {
        std::string arg = words[i];
        std::string value;
        bool hasValue = false;
        const std::size_t eq = arg.find('=');
        if (arg.compare(0, 2, "--") == 0 && eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
            hasValue = true;
        }
        if (hasValue && IsSimulationFlag(arg)) return arg + " takes no value";
        auto take = [&](std::string& out) {
            if (!hasValue) {
                if (i + 1 >= words.size()) return false;
                value = words[++i];
            }
            out = value;
            return true;
        };
        std::string error;
        switch (ParseSimulationOption(arg, take, options, error)) {
        case OptionTaken::Taken: break;
        case OptionTaken::Wrong: return error;
        case OptionTaken::NotOurs: return "'" + arg + "' is not an option of the simulated device";
        }
    }
    return CheckSimulationOptions(options);
}

}  // namespace livescan::sim
