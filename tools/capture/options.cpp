#include "options.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace capture_tool {

namespace {

// A whole decimal number within [low, high], nothing before or after it.
bool ParseNumber(const std::string& text, long long low, long long high, long long& value) {
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || end == text.c_str() || *end != '\0' || v < low || v > high) return false;
    value = v;
    return true;
}

}  // namespace

std::string ParseOptions(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string value;
        bool hasValue = false;
        if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
            const std::size_t eq = arg.find('=');
            if (eq != std::string::npos) {
                value = arg.substr(eq + 1);
                arg = arg.substr(0, eq);
                hasValue = true;
            }
        }
        // The value of an option that takes one: after '=' or the next word.
        auto take = [&](std::string& out) -> bool {
            if (!hasValue) {
                if (i + 1 >= argc) return false;
                value = argv[++i];
            }
            out = value;
            return true;
        };
        std::string text;
        long long n = 0;
        auto number = [&](long long low, long long high, const char* what, long long& out) -> std::string {
            if (!take(text)) return arg + " needs a value (" + what + ")";
            if (!ParseNumber(text, low, high, out))
                return arg + ": '" + text + "' is not " + what + " (" + std::to_string(low) + " to " +
                       std::to_string(high) + ")";
            return {};
        };
        std::string error;
        const bool flag = arg == "-h" || arg == "--help" || arg == "-q" || arg == "--quiet" || arg == "--raw" ||
                          arg == "--by-ordinal" || arg == "--list" || livescan::sim::IsSimulationFlag(arg);
        if (flag && hasValue) return arg + " takes no value";

        if (arg == "-h" || arg == "--help") {
            o.help = true;
        } else if (arg == "-q" || arg == "--quiet") {
            o.quiet = true;
        } else if (arg == "-o" || arg == "--output") {
            if (!take(o.output) || o.output.empty()) return arg + " needs a file name";
        } else if (arg == "-n" || arg == "--count") {
            if (!(error = number(1, 1000, "a number of images", n)).empty()) return error;
            o.count = static_cast<int>(n);
        } else if (arg == "--raw") {
            o.raw = true;
        } else if (arg == "--brightness" || arg == "--contrast") {
            if (!(error = number(0, 255, "a setting", n)).empty()) return error;
            (arg == "--brightness" ? o.brightness : o.contrast) = static_cast<int>(n);
        } else if (arg == "--wait-finger") {
            if (!(error = number(0, 3600000, "a time in milliseconds", n)).empty()) return error;
            o.waitFingerMs = static_cast<std::uint32_t>(n);
        } else if (arg == "--beep") {
            if (!(error = number(0, 2, "a beep type", n)).empty()) return error;
            o.beep = static_cast<int>(n);
        } else if (arg == "--list") {
            o.list = true;
        } else if (arg == "--library") {
            if (!take(o.library) || o.library.empty()) return arg + " needs a path";
            o.linuxOnly.push_back(arg);
        } else if (arg == "--dll") {
            if (!take(o.dll) || o.dll.empty()) return arg + " needs a path";
            o.windowsOnly.push_back(arg);
        } else if (arg == "--by-ordinal") {
            o.byOrdinal = true;
            o.windowsOnly.push_back(arg);
        } else if (livescan::sim::ParseSimulationOption(arg, take, o.simulation, error) !=
                   livescan::sim::OptionTaken::NotOurs) {
            if (!error.empty()) return error;
        } else if (!arg.empty() && arg[0] == '-') {
            return "unknown option '" + arg + "'";
        } else {
            return "unexpected argument '" + arg + "'";
        }
    }
    const std::string together = livescan::sim::CheckSimulationOptions(o.simulation);
    if (!together.empty()) return together;
    return {};
}

std::string ImagePath(const std::string& output, int index, int count, const char* extension) {
    // The extension is what follows the last dot of the file name itself,
    // not of a directory.
    const std::size_t slash = output.find_last_of("/\\");
    const std::size_t dot = output.find_last_of('.');
    const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash) &&
                              dot + 1 < output.size() && dot != (slash == std::string::npos ? 0 : slash + 1);
    std::string stem = hasExtension ? output.substr(0, dot) : output;
    std::string ext = hasExtension ? output.substr(dot) : std::string();
    if (extension != nullptr) ext = extension;
    if (count > 1) stem += "-" + std::to_string(index);
    return stem + ext;
}

std::string HelpText(const char* program, Build build) {
    std::string t;
    t += "Usage: ";
    t += program;
    t += " [options]\n"
         "\n"
         "Captures fingerprint images through the livescan interface, as any host\n"
         "program does: opens the device (LIVESCAN_Init), prints the transport, the\n"
         "device description and its 64-byte serial block, applies brightness and\n"
         "contrast, optionally waits for a finger, captures 256 x 360 images at\n"
         "500 dpi to BMP files, and closes (LIVESCAN_Close). Every result code is\n"
         "printed with its text from LIVESCAN_GetErrorInfo.\n"
         "\n";
    t += build == Build::Windows ? "This is the Windows build: it loads livescan.dll at run time.\n"
         : build == Build::Linux ? "This is the Linux build: it loads liblivescan.so.1 at run time.\n"
                                 : "This is the native build: it is linked with the library and drives a\n"
                                   "simulated device on the simulated platform.\n";
    t += "Options with a value take it as the next word or after '=' (--count=3).\n"
         "\n"
         "Capture:\n"
         "  -o, --output FILE     BMP file to write (default finger.bmp). With --count\n"
         "                        above 1, -1, -2, ... go before the extension.\n"
         "  -n, --count N         images to capture, 1 to 1000 (default 1)\n"
         "      --raw             also capture each image in the raw form\n"
         "                        (LIVESCAN_GetFPRawData: 92160 bytes, top row first,\n"
         "                        through the raw-data tone map) to FILE with .raw;\n"
         "                        a capture of its own, so a simulated finger shows\n"
         "                        its next impression there\n"
         "      --brightness N    set brightness, 0 to 255, after opening the device\n"
         "      --contrast N      set contrast, 0 to 255, after opening the device\n"
         "      --wait-finger MS  before capturing, ask every 100 ms whether a finger\n"
         "                        lies on the sensor (LIVESCAN_CheckFinger), for up\n"
         "                        to MS milliseconds; fail if none comes. A device on\n"
         "                        the mass-storage transport cannot tell: the tool\n"
         "                        says so and captures without waiting.\n"
         "      --beep TYPE       sound the beeper (LIVESCAN_SetBeep, type 0, 1 or 2)\n"
         "                        once the images are captured\n"
         "  -q, --quiet           print only the files written and errors\n"
         "      --list            capture nothing: list every interface the library\n"
         "                        would look at (disks, CD-ROMs, then HID) and what\n"
         "                        became of each: taken, not the maker's,\n"
         "                        identification refused and why, permission denied\n"
         "                        (on Linux with the udev rules to install); exit\n"
         "                        status 0 when a device would be taken\n"
         "  -h, --help            show this text\n"
         "\n"
         "Windows build:\n"
         "      --dll PATH        the library to load (default livescan.dll, found by\n"
         "                        the system's search order: the tool's own folder\n"
         "                        first)\n"
         "      --by-ordinal      resolve the 24 functions by ordinal (1 to 24)\n"
         "                        instead of by name\n"
         "  The interface has no transport query: the tool infers the transport from\n"
         "  the finger query, which only a HID device answers with a finger state.\n"
         "\n"
         "Linux build:\n"
         "      --library PATH    the library to load (default liblivescan.so.1, found\n"
         "                        by the dynamic loader's search order; for a\n"
         "                        simulated device, liblivescan-sim.so.1 with the\n"
         "                        simulation options in LIVESCAN_SIM)\n"
         "\n"
         "Native build, simulated device:\n"
         "      --sensor NAME     the sensor the device reports (default 256x360):\n"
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
         "                        the same seed gives the same finger on every sensor\n"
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
         "                        (default -0.6:0.6)\n"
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
         "  Time is virtual: the simulated clock runs instantly, so waits, retries\n"
         "  and --finger-after/--replug-after take no real time.\n"
         "\n"
         "Exit status: 0 success; 1 the library, the device or a file failed (the\n"
         "message says which); 2 the command line is wrong.\n";
    return t;
}

}  // namespace capture_tool
