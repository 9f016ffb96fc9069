// The simulation options as words: what the capture tool's command line and
// the simulated-device DLL's configuration both read.
#include <gtest/gtest.h>

#include <clocale>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "sim/simulation_options.h"

namespace livescan::sim {
namespace {

// Splits and parses `text` as the DLL reads its configuration.
std::string Parse(const std::string& text, SimulationOptions& options) {
    std::vector<std::string> words;
    std::string error;
    if (!SplitWords(text, words, error)) return error;
    return ParseSimulationWords(words, options);
}

TEST(SimulationOptionsTest, GoodWordsSetTheirOptions) {
    struct Case {
        const char* text;
        std::function<bool(const SimulationOptions&)> holds;
    };
    const Case cases[] = {
        {"",
         [](const SimulationOptions& o) {
             return o.sensor == "256x360" && o.transport == "storage" && o.seed == 1 && !o.busTime && o.given.empty();
         }},
        {"--sensor 400x302 --transport hid --seed 7 --finger-after 1500",
         [](const SimulationOptions& o) {
             return o.sensor == "400x302" && o.transport == "hid" && o.seed == 7 && o.fingerAfterMs == 1500u &&
                    o.given == std::vector<std::string>{"--sensor", "--transport", "--seed", "--finger-after"};
         }},
        {"--seed=4294967295 --impression=0 --same-impression",
         [](const SimulationOptions& o) { return o.seed == 4294967295u && o.impression == 0 && o.sameImpression; }},
        {"--pressure 0.8:1.1 --moisture=-1:0.5 --shift 0 --rotation 45 --distortion 2",
         [](const SimulationOptions& o) {
             return o.pressure == std::make_pair(0.8, 1.1) && o.moisture == std::make_pair(-1.0, 0.5) &&
                    o.shiftMm == 0.0 && o.rotationDeg == 45.0 && o.distortion == 2.0;
         }},
        {"--moisture -2:2 --motion 0:0.8 --noise=40:40",
         [](const SimulationOptions& o) {
             return o.moisture == std::make_pair(-2.0, 2.0) && o.motion == std::make_pair(0.0, 0.8) &&
                    o.noise == std::make_pair(40.0, 40.0);
         }},
        {"--transport proxy --unplug-after 3 --replug-after 2000 --bus-time",
         [](const SimulationOptions& o) {
             return o.transport == "proxy" && o.unplugAfter == 3 && o.replugAfterMs == 2000u && o.busTime;
         }},
        {"--replay \"C:\\My Frames\\a.raw\"\r\n--transport hid\t--bus-time\n",
         [](const SimulationOptions& o) { return o.replay == "C:\\My Frames\\a.raw" && o.transport == "hid"; }},
        {"--save-frame=\"out dir/f.raw\" --seed 3",
         [](const SimulationOptions& o) { return o.saveFrame == "out dir/f.raw" && o.seed == 3; }},
    };
    for (const Case& c : cases) {
        SimulationOptions options;
        EXPECT_EQ(Parse(c.text, options), "") << c.text;
        EXPECT_TRUE(c.holds(options)) << c.text;
    }
}

TEST(SimulationOptionsTest, BadWordsAreRefusedWithTheToolsMessages) {
    struct Case {
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {"--count 3", "--count is not an option of the simulated device"},
        {"--seed 7 -n 3", "-n is not an option of the simulated device"},
        {"--dll x.dll", "--dll is not an option of the simulated device"},
        {"400x302", "unexpected word '400x302'"},
        {"--seed", "--seed needs a value (a seed)"},
        {"--seed x", "--seed: 'x' is not a seed (0 to 4294967295)"},
        {"--seed 4294967296", "--seed: '4294967296' is not a seed (0 to 4294967295)"},
        {"--finger-after -1", "--finger-after: '-1' is not a time in milliseconds (0 to 3600000)"},
        {"--transport usb", "--transport: 'usb' is not storage, hid or proxy"},
        {"--sensor=", "--sensor needs a sensor name"},
        {"--bus-time=1", "--bus-time takes no value"},
        {"--same-impression=yes", "--same-impression takes no value"},
        {"--rotation=50", "--rotation: '50' is not an angle in degrees (0 to 45)"},
        {"--pressure 1.2:0.9", "--pressure: '1.2:0.9' is not a pressure range as LOW:HIGH, each 0.3 to 2"},
        {"--moisture 0.5", "--moisture: '0.5' is not a moisture range as LOW:HIGH, each -2 to 2"},
        {"--moisture -2.5:0", "--moisture: '-2.5:0' is not a moisture range as LOW:HIGH, each -2 to 2"},
        {"--motion 4:4", "--motion: '4:4' is not a range of slides in mm as LOW:HIGH, each 0 to 3"},
        {"--noise 10:5", "--noise: '10:5' is not a noise range in grey levels as LOW:HIGH, each 0 to 100"},
        {"--replay f.raw --motion 0:1", "--replay and --motion exclude each other: the frame comes from the file"},
        {"--replug-after 10", "--replug-after needs --unplug-after"},
        {"--replay f.raw --impression 3",
         "--replay and --impression exclude each other: the frame comes from the file"},
        {"--replay \"a b.raw", "a double quote is not closed"},
        // Decimal numbers only: no hexadecimal, exponent, inf, nan, decimal
        // comma or blank; whole numbers of digits.
        {"--distortion 0x1p1", "--distortion: '0x1p1' is not a strength (0 to 2)"},
        {"--distortion 1e0", "--distortion: '1e0' is not a strength (0 to 2)"},
        {"--distortion inf", "--distortion: 'inf' is not a strength (0 to 2)"},
        {"--distortion nan", "--distortion: 'nan' is not a strength (0 to 2)"},
        {"--distortion 1,5", "--distortion: '1,5' is not a strength (0 to 2)"},
        {"--shift=\" 1\"", "--shift: ' 1' is not a shift in mm (0 to 10)"},
        {"--rotation 1.2.3", "--rotation: '1.2.3' is not an angle in degrees (0 to 45)"},
        {"--rotation .", "--rotation: '.' is not an angle in degrees (0 to 45)"},
        {"--pressure 0x1:1", "--pressure: '0x1:1' is not a pressure range as LOW:HIGH, each 0.3 to 2"},
        {"--seed 0x10", "--seed: '0x10' is not a seed (0 to 4294967295)"},
        {"--seed=\" 7\"", "--seed: ' 7' is not a seed (0 to 4294967295)"},
        {"--seed \"\v7\"", "--seed: '\\x0b7' is not a seed (0 to 4294967295)"},
        {"--seed 7.0", "--seed: '7.0' is not a seed (0 to 4294967295)"},
        {"--seed +-7", "--seed: '+-7' is not a seed (0 to 4294967295)"},
        // What the configuration holds is shown, never its control bytes or
        // bytes that are not UTF-8 raw.
        {"--bus-time\v\f", "--bus-time\\x0b\\x0c is not an option of the simulated device"},
        {"--transport h\x1b[2Jid", "--transport: 'h\\x1b[2Jid' is not storage, hid or proxy"},
        {"--transport \xff\xfe", "--transport: '\\xff\\xfe' is not storage, hid or proxy"},
        {"--transport \xc0\xaf", "--transport: '\\xc0\\xaf' is not storage, hid or proxy"},
        {"--transport \xc2\x85x", "--transport: '\\xc2\\x85x' is not storage, hid or proxy"},
        {"--transport \xe6\x8c\x87\xe7\xba\xb9",
         "--transport: '\xe6\x8c\x87\xe7\xba\xb9' is not storage, hid or proxy"},
        {"--transport \xe6\x8c", "--transport: '\\xe6\\x8c' is not storage, hid or proxy"},
        {"x\x7f", "unexpected word 'x\\x7f'"},
    };
    for (const Case& c : cases) {
        SimulationOptions options;
        EXPECT_EQ(Parse(c.text, options), c.message) << c.text;
    }
}

TEST(SimulationOptionsTest, NumbersAreReadTheSameInEveryLocale) {
    struct Case {
        const char* text;
        bool read;
        double value;
    };
    const Case cases[] = {
        {"1.5", true, 1.5}, {".5", true, 0.5}, {"5.", true, 5.0},      {"+0.25", true, 0.25}, {"-1", true, -1.0},
        {"0", true, 0.0},   {"", false, 0},    {"-", false, 0},        {"+", false, 0},       {"1,5", false, 0},
        {"1e1", false, 0},  {"0x1", false, 0}, {"infinity", false, 0}, {"1.5 ", false, 0},    {"--1", false, 0},
    };
    // A locale of the host's with a decimal comma, where one is installed,
    // changes nothing.
    const char* const locales[] = {"C", "de_DE.UTF-8", "fr_FR.UTF-8", "ru_RU.UTF-8"};
    for (const char* name : locales) {
        if (std::setlocale(LC_ALL, name) == nullptr) continue;
        for (const Case& c : cases) {
            double value = 99;
            EXPECT_EQ(ParseDecimal(c.text, -10, 10, value), c.read) << name << ": '" << c.text << "'";
            if (c.read) {
                EXPECT_EQ(value, c.value) << name << ": '" << c.text << "'";
            }
        }
    }
    std::setlocale(LC_ALL, "C");
    long long whole = 0;
    EXPECT_TRUE(ParseWholeNumber("+42", 0, 100, whole));
    EXPECT_EQ(whole, 42);
    EXPECT_TRUE(ParseWholeNumber("-3", -5, 0, whole));
    EXPECT_EQ(whole, -3);
    EXPECT_FALSE(ParseWholeNumber("9223372036854775808", 0, 9223372036854775807LL, whole)) << "beyond its type";
}

TEST(SimulationOptionsTest, WordsSplitAtBlanksAndDoubleQuotesKeepThem) {
    struct Case {
        const char* text;
        std::vector<std::string> words;
    };
    const Case cases[] = {
        {"a \"b c\" d", {"a", "b c", "d"}},
        {"  \t\r\n a \r\n", {"a"}},
        {"x\"y z\"w", {"xy zw"}},
        {"--save-frame \"\"", {"--save-frame", ""}},
        {"C:\\frames\\a.raw", {"C:\\frames\\a.raw"}},
        {"", {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> words;
        std::string error;
        EXPECT_TRUE(SplitWords(c.text, words, error)) << c.text;
        EXPECT_EQ(words, c.words) << c.text;
    }
}

}  // namespace
}  // namespace livescan::sim
