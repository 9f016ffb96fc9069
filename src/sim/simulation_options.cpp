#include "sim/simulation_options.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <system_error>

namespace livescan::sim {

namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// The length of the UTF-8 sequence at `at` (1 to 4), or 0 when none begins
// there: a byte that begins none, a sequence cut short, overlong, a
// surrogate, or beyond U+10FFFF.
std::size_t Utf8Length(const std::string& text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    std::size_t length = 0;
    std::uint32_t code = 0;
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
    } else {
        return 0;
    }
    if (at + length > text.size()) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
        code = (code << 6) | (byte(at + i) & 0x3F);
    }
    if ((length == 3 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) ||
        (length == 4 && (code < 0x10000 || code > 0x10FFFF))) {
        return 0;
    }
    return length;
}

// %g keeps the limits short in messages: 0.3 prints as 0.3, where std::to_string would give
// 0.300000.
std::string Decimal(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

// The options that still mean something when the frame comes from a file
// (the seed names the device: its serial text and its USB serial number).
bool GoesWithReplay(const std::string& name) {
    static const char* const kKept[] = {"--sensor",       "--transport",    "--replay",       "--save-frame",
                                        "--finger-after", "--unplug-after", "--replug-after", "--bus-time",
                                        "--timetable",    "--seed"};
    return std::find_if(std::begin(kKept), std::end(kKept), [&](const char* kept) { return name == kept; }) !=
           std::end(kKept);
}

}  // namespace

bool ParseWholeNumber(const std::string& text, long long low, long long high, long long& value) {
    // from_chars takes no leading blank and no '+', whatever the C library
    // would; a '+' is taken here and nothing else.
    const char* first = text.data();
    const char* last = text.data() + text.size();
    if (first != last && *first == '+') ++first;
    if (first == last || !(IsDigit(*first) || (*first == '-' && first + 1 != last && IsDigit(first[1])))) return false;
    long long v = 0;
    const auto [end, error] = std::from_chars(first, last, v, 10);
    if (error != std::errc() || end != last || v < low || v > high) return false;
    value = v;
    return true;
}

bool ParseDecimal(const std::string& text, double low, double high, double& value) {
    // Digits and at most one point, after a sign at most: the words of the
    // options, never the C library's wider forms (0x1p1, 1e5, inf, nan) nor
    // its locale's decimal comma.
    std::size_t at = 0;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
    const std::size_t start = at;
    bool digits = false, point = false;
    for (; at < text.size(); ++at) {
        if (IsDigit(text[at])) {
            digits = true;
        } else if (text[at] == '.' && !point) {
            point = true;
        } else {
            return false;
        }
    }
    if (!digits) return false;
    // from_chars reads the fixed form alone, in no locale; it takes no '+'.
    double v = 0;
    const char* first = text.data() + start;
    const char* last = text.data() + text.size();
    const auto [end, error] = std::from_chars(first, last, v, std::chars_format::fixed);
    if (error != std::errc() || end != last) return false;
    if (start > 0 && text[0] == '-') v = -v;
    if (!(v >= low && v <= high)) return false;
    value = v;
    return true;
}

std::string Shown(const std::string& text) {
    std::string shown;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = Utf8Length(text, at);
        const auto byte = static_cast<unsigned char>(text[at]);
        // C1 controls, U+0080 to U+009F, are two bytes beginning with 0xC2.
        const bool control = byte < 0x20 || byte == 0x7F ||
                             (length == 2 && byte == 0xC2 && static_cast<unsigned char>(text[at + 1]) < 0xA0);
        if (length == 0 || control) {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            shown += escaped;
            if (control && length == 2) {
                std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned char>(text[at + 1]));
                shown += escaped;
                at += 2;
            } else {
                ++at;
            }
            continue;
        }
        shown.append(text, at, length);
        at += length;
    }
    return shown;
}

OptionRead ReadSimulationOption(const std::string& arg, const std::optional<std::string>& inlineValue,
                                const std::function<bool(std::string&)>& next, SimulationOptions& o,
                                std::string& error) {
    const bool flag = arg == "--same-impression" || arg == "--bus-time";
    const bool valued = arg == "--sensor" || arg == "--transport" || arg == "--seed" || arg == "--impression" ||
                        arg == "--shift" || arg == "--rotation" || arg == "--distortion" || arg == "--pressure" ||
                        arg == "--moisture" || arg == "--motion" || arg == "--noise" || arg == "--replay" ||
                        arg == "--save-frame" || arg == "--finger-after" || arg == "--unplug-after" ||
                        arg == "--replug-after" || arg == "--timetable" || arg == "--press-at" || arg == "--settle" ||
                        arg == "--lift-at";
    if (!flag && !valued) return OptionRead::NotOurs;
    auto wrong = [&](std::string message) {
        error = std::move(message);
        return OptionRead::Wrong;
    };
    if (flag && inlineValue) return wrong(arg + " takes no value");

    // The value of an option that takes one: after '=' or the next word.
    auto take = [&](std::string& out) -> bool {
        if (inlineValue) {
            out = *inlineValue;
            return true;
        }
        return next && next(out);
    };
    std::string text;
    long long n = 0;
    auto number = [&](long long low, long long high, const char* what, long long& out) -> std::string {
        if (!take(text)) return arg + " needs a value (" + what + ")";
        if (!ParseWholeNumber(text, low, high, out))
            return arg + ": '" + Shown(text) + "' is not " + what + " (" + std::to_string(low) + " to " +
                   std::to_string(high) + ")";
        return {};
    };
    auto decimal = [&](double low, double high, const char* what, double& out) -> std::string {
        if (!take(text)) return arg + " needs a value (" + what + ")";
        if (!ParseDecimal(text, low, high, out))
            return arg + ": '" + Shown(text) + "' is not " + what + " (" + Decimal(low) + " to " + Decimal(high) + ")";
        return {};
    };
    // LOW:HIGH, both within [low, high], LOW not above HIGH.
    auto range = [&](double low, double high, const char* what, std::optional<std::pair<double, double>>& out) {
        const std::string form = std::string(what) + " as LOW:HIGH, each " + Decimal(low) + " to " + Decimal(high);
        if (!take(text)) return arg + " needs a value (" + form + ")";
        const std::size_t colon = text.find(':');
        double a = 0, b = 0;
        if (colon == std::string::npos || !ParseDecimal(text.substr(0, colon), low, high, a) ||
            !ParseDecimal(text.substr(colon + 1), low, high, b) || a > b)
            return arg + ": '" + Shown(text) + "' is not " + form;
        out = std::make_pair(a, b);
        return std::string();
    };
    double d = 0;
    std::string problem;

    if (arg == "--sensor") {
        if (!take(o.sensor) || o.sensor.empty()) return wrong(arg + " needs a sensor name");
    } else if (arg == "--transport") {
        if (!take(o.transport)) return wrong(arg + " needs storage, hid or proxy");
        if (o.transport != "storage" && o.transport != "hid" && o.transport != "proxy")
            return wrong(arg + ": '" + Shown(o.transport) + "' is not storage, hid or proxy");
    } else if (arg == "--seed") {
        if (!(problem = number(0, 4294967295LL, "a seed", n)).empty()) return wrong(problem);
        o.seed = static_cast<std::uint32_t>(n);
    } else if (arg == "--impression") {
        if (!(problem = number(0, 4294967295LL, "an impression", n)).empty()) return wrong(problem);
        o.impression = static_cast<std::uint32_t>(n);
    } else if (arg == "--same-impression") {
        o.sameImpression = true;
    } else if (arg == "--shift") {
        if (!(problem = decimal(0, 10, "a shift in mm", d)).empty()) return wrong(problem);
        o.shiftMm = d;
    } else if (arg == "--rotation") {
        if (!(problem = decimal(0, 45, "an angle in degrees", d)).empty()) return wrong(problem);
        o.rotationDeg = d;
    } else if (arg == "--distortion") {
        if (!(problem = decimal(0, 2, "a strength", d)).empty()) return wrong(problem);
        o.distortion = d;
    } else if (arg == "--pressure") {
        if (!(problem = range(0.3, 2, "a pressure range", o.pressure)).empty()) return wrong(problem);
    } else if (arg == "--moisture") {
        if (!(problem = range(-2, 2, "a moisture range", o.moisture)).empty()) return wrong(problem);
    } else if (arg == "--motion") {
        if (!(problem = range(0, 3, "a range of slides in mm", o.motion)).empty()) return wrong(problem);
    } else if (arg == "--noise") {
        if (!(problem = range(0, 100, "a noise range in grey levels", o.noise)).empty()) return wrong(problem);
    } else if (arg == "--replay") {
        if (!take(o.replay) || o.replay.empty()) return wrong(arg + " needs a file name");
    } else if (arg == "--save-frame") {
        if (!take(o.saveFrame) || o.saveFrame.empty()) return wrong(arg + " needs a file name");
    } else if (arg == "--finger-after") {
        if (!(problem = number(0, 3600000, "a time in milliseconds", n)).empty()) return wrong(problem);
        o.fingerAfterMs = static_cast<std::uint32_t>(n);
    } else if (arg == "--unplug-after") {
        if (!(problem = number(0, 1000000, "a number of commands", n)).empty()) return wrong(problem);
        o.unplugAfter = static_cast<int>(n);
    } else if (arg == "--replug-after") {
        if (!(problem = number(0, 3600000, "a time in milliseconds", n)).empty()) return wrong(problem);
        o.replugAfterMs = static_cast<std::uint32_t>(n);
    } else if (arg == "--bus-time") {
        o.busTime = true;
    } else if (arg == "--timetable") {
        const std::string form = "times in milliseconds, rising, separated by commas (0 to 3600000)";
        if (!take(text) || text.empty()) return wrong(arg + " needs " + form);
        o.timetable.clear();
        std::size_t start = 0;
        for (;;) {
            const std::size_t comma = text.find(',', start);
            const std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
            long long t = 0;
            if (!ParseWholeNumber(item, 0, 3600000, t) ||
                (!o.timetable.empty() && static_cast<std::uint32_t>(t) <= o.timetable.back()) ||
                o.timetable.size() >= 100000) {
                return wrong(arg + ": '" + text + "' is not " + form);
            }
            o.timetable.push_back(static_cast<std::uint32_t>(t));
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
    } else if (arg == "--press-at") {
        if (!(problem = number(0, 3600000, "a time in milliseconds", n)).empty()) return wrong(problem);
        o.pressAtMs = static_cast<std::uint32_t>(n);
    } else if (arg == "--settle") {
        if (!(problem = number(0, 60000, "a time in milliseconds", n)).empty()) return wrong(problem);
        o.settleMs = static_cast<std::uint32_t>(n);
    } else if (arg == "--lift-at") {
        if (!(problem = number(0, 3600000, "a time in milliseconds", n)).empty()) return wrong(problem);
        o.liftAtMs = static_cast<std::uint32_t>(n);
    }
    o.given.push_back(arg);
    return OptionRead::Read;
}

std::string CheckSimulationOptions(const SimulationOptions& o) {
    if (o.replugAfterMs && !o.unplugAfter) return "--replug-after needs --unplug-after";
    if ((o.settleMs != 600 || o.liftAtMs) && !o.pressAtMs) return "--settle and --lift-at need --press-at";
    if (o.liftAtMs && o.pressAtMs && *o.liftAtMs <= *o.pressAtMs) return "--lift-at must come after --press-at";
    if (o.pressAtMs && o.fingerAfterMs) return "--press-at and --finger-after exclude each other";
    if (o.pressAtMs && o.sameImpression) return "--press-at and --same-impression exclude each other";
    // Everything about the synthetic finger is moot when the frame comes
    // from a file.
    if (!o.replay.empty()) {
        for (const std::string& given : o.given)
            if (!GoesWithReplay(given))
                return "--replay and " + given + " exclude each other: the frame comes from the file";
    }
    return {};
}

std::string ParseSimulationWords(const std::vector<std::string>& words, SimulationOptions& options) {
    for (std::size_t i = 0; i < words.size(); ++i) {
        std::string name = words[i];
        std::optional<std::string> value;
        if (name.size() > 2 && name.compare(0, 2, "--") == 0) {
            const std::size_t eq = name.find('=');
            if (eq != std::string::npos) {
                value = name.substr(eq + 1);
                name.resize(eq);
            }
        }
        auto next = [&](std::string& out) {
            if (i + 1 >= words.size()) return false;
            out = words[++i];
            return true;
        };
        std::string error;
        switch (ReadSimulationOption(name, value, next, options, error)) {
        case OptionRead::Read: break;
        case OptionRead::Wrong: return error;
        case OptionRead::NotOurs:
            if (!name.empty() && name[0] == '-') return Shown(name) + " is not an option of the simulated device";
            return "unexpected word '" + Shown(words[i]) + "'";
        }
    }
    return CheckSimulationOptions(options);
}

std::string ParseSimulationDevices(const std::vector<std::string>& words, std::vector<SimulationOptions>& devices) {
    std::vector<std::vector<std::string>> groups(1);
    for (const std::string& word : words) {
        if (word == kDeviceWord) {
            groups.emplace_back();
        } else {
            groups.back().push_back(word);
        }
    }
    devices.clear();
    for (std::size_t i = 0; i < groups.size(); ++i) {
        SimulationOptions options;
        std::string error = ParseSimulationWords(groups[i], options);
        const std::string device = groups.size() > 1 ? "device " + std::to_string(i + 1) + ": " : std::string();
        if (!error.empty()) return device + error;
        for (std::size_t j = 0; j < devices.size(); ++j) {
            if (devices[j].seed == options.seed)
                return device + "seed " + std::to_string(options.seed) + " is device " + std::to_string(j + 1) +
                       "'s already: each device needs a seed of its own";
        }
        devices.push_back(std::move(options));
    }
    return {};
}

// Double quotes are the only special characters. There is no escape, so a backslash is an ordinary
// character and Windows paths pass unchanged, but a word cannot contain a double quote.
bool SplitWords(const std::string& text, std::vector<std::string>& words, std::string& error) {
    words.clear();
    std::string word;
    bool inWord = false;  // a quoted empty word is a word too
    bool quoted = false;
    for (char c : text) {
        // A quote toggles the state without ending the word, so --replay="my frame.raw" becomes
        // the single word --replay=my frame.raw. Setting inWord here is what lets "" count as a
        // word.
        if (c == '"') {
            quoted = !quoted;
            inWord = true;
        } else if (!quoted && (c == ' ' || c == '\t' || c == '\r' || c == '\n')) {
            // The test on inWord makes a run of blanks act as one separator and keeps blanks at
            // the start from adding empty words.
            if (inWord) words.push_back(word);
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    // words may already hold the words finished before the open quote, so a caller should not use
    // it after a false return.
    if (quoted) {
        error = "a double quote is not closed";
        return false;
    }
    // The last word has no blank after it to push it, so it is added here.
    if (inWord) words.push_back(word);
    return true;
}

std::string SimulationOptionsHelp() {
    return "      --sensor NAME     the sensor the device reports (default 256x360):\n"
           "                          fpc1011c          152 x 200 at 363 dpi, top row first\n"
           "                          fpc1011c-flipped  the same, bottom row first\n"
           "                          256x360           256 x 360 at 500 dpi (smoothed)\n"
           "                          400x302           400 x 302 at 500 dpi, keystone optics\n"
           "                          400x302-flipped   the same, bottom row first\n"
           "                          WxH@DPI[,kind=K][,flipped]\n"
           "                                            any other record, sensor kind K\n"
           "                                            (default 2), e.g. 300x400@450\n"
           "      --transport T     storage (mass-storage device opened directly),\n"
           "                        hid (HID device; frames of up to 92160 bytes),\n"
           "                        or proxy (a mass-storage device the library may\n"
           "                        not open itself, reached through the proxy\n"
           "                        service's pipe); default storage\n"
           "      --seed N          the synthetic finger the sensor shows (default 1);\n"
           "                        the same seed gives the same finger on every sensor.\n"
           "                        The device's serial text is SIM, the seed's last\n"
           "                        four digits and DEMO (SIM0001DEMO)\n"
           "      --impression N    each capture presses the finger anew: placement,\n"
           "                        the skin's distortion, pressure, moisture and noise\n"
           "                        are drawn from the seed and the frame's number. The\n"
           "                        first frame the sensor delivers shows impression N\n"
           "                        (default 1), the next N + 1, and so on, retries\n"
           "                        included; 0 is the finger laid squarely, unshifted,\n"
           "                        unturned and undistorted, a normal press\n"
           "      --same-impression every frame shows impression N: the same image on\n"
           "                        every capture\n"
           "      --shift MM        how far a press may lie off centre, each way in x and\n"
           "                        in y, 0 to 10 (default 2)\n"
           "      --rotation DEG    how far a press may be turned, each way, 0 to 45\n"
           "                        (default 15; small turns are likelier)\n"
           "      --distortion F    strength of the skin's elastic distortion, 0 (none)\n"
           "                        to 2 (default 1)\n"
           "      --pressure LO:HI  range of pressure, 0.3 to 2, 1 a normal press: a\n"
           "                        firmer one shows more of the pad and wider ridges\n"
           "                        (default 0.75:1.25)\n"
           "      --moisture LO:HI  range of skin moisture, -1 (dry: broken, faint\n"
           "                        ridges) to 1 (wet: wide ridges, filled valleys)\n"
           "                        (default -0.6:0.6); beyond, to -2, ridges in\n"
           "                        fragments, and to 2, ink smeared over the valleys\n"
           "      --motion LO:HI    range of the finger's slide while the sensor looks,\n"
           "                        0 to 3 mm, in a direction drawn for each press: it\n"
           "                        smears the ridges that cross it (default 0:0)\n"
           "      --noise LO:HI     range of the sensor's noise, 0 to 100 grey levels\n"
           "                        at most each way (default 3:6)\n"
           "      --replay FILE     deliver this raw frame instead of a synthetic finger:\n"
           "                        exactly as the sensor sends it, width x height bytes\n"
           "                        in its own row order (bottom row first for a flipped\n"
           "                        sensor), so a recorded frame goes through the exact\n"
           "                        pipeline\n"
           "      --save-frame FILE write each raw frame the sensor delivers to FILE, for\n"
           "                        --replay: it keeps the last, the frame of the last\n"
           "                        image\n"
           "      --finger-after MS HID only: the finger is put on the sensor MS ms\n"
           "                        after the start (default: it lies there already)\n"
           "      --unplug-after N  the device answers N commands (identification\n"
           "                        included), then is unplugged\n"
           "      --replug-after MS and is plugged back in MS ms later. The library\n"
           "                        retries a failed capture for up to 5000 ms: a HID\n"
           "                        device on the same link; a mass-storage device is\n"
           "                        looked for anew after each 10 ms pause, and the\n"
           "                        capture fails as soon as it is not found\n"
           "      --timetable T,... the device is unplugged and plugged back in by turns at\n"
           "                        these times, in ms from the start, rising (the first\n"
           "                        unplugs it; 0 keeps it out from the start)\n"
           "      --press-at MS     a press that lands and settles: the sensor is bare until\n"
           "                        MS ms after the start, then the finger lands and its\n"
           "                        pressure and contact grow to the impression's over\n"
           "      --settle MS       MS ms (default 600) while its placement holds; every\n"
           "                        frame of the press shows that impression with fresh\n"
           "                        noise. On HID the device reports the finger from then\n"
           "      --lift-at MS      and the finger leaves MS ms after the start\n"
           "      --device          the options after it describe a further device, with a\n"
           "                        seed of its own (--seed 1 --device --seed 2 --transport\n"
           "                        hid): several devices at once, each its own serial\n"
           "      --bus-time        transfers take the time the USB bus needs for them\n"
           "                        (default: none): a HID report, in or out, 1 ms (full\n"
           "                        speed, 64 bytes a millisecond: a 256 x 360 frame\n"
           "                        about 1.44 s); a mass-storage transfer's data\n"
           "                        53 248 000 bytes a second (high-speed bulk, 13 x 512\n"
           "                        bytes per 125 us microframe)\n";
}

}  // namespace livescan::sim
