/*
 * Turns the command line into an Options structure, works out the name of each output file and
 * builds the help text. ParseOptions reads the words from left to right, storing each value as it
 * is checked, and tests the rules between options once all words are read. Words it does not know
 * go to the simulation's own reader, for the device being described at that point. The parser and
 * the help are the same for every build: options of another build are accepted here and only
 * noted, and OpenHost refuses them. ImagePath and HelpText keep no state and can be called at any
 * time.
 */
#include "options.h"

#include <cstdlib>
#include <optional>

namespace capture_tool {

// Returns an empty string on success, else the message for the first error met. On an error `o`
// keeps what was stored before it, so it must not be used as a full set of options.
std::string ParseOptions(int argc, char** argv, Options& o) {
    using livescan::sim::OptionRead;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string value;
        bool hasValue = false;
        // Only long options are split at '=': "--count=3" becomes "--count" with the value "3",
        // while "-n=3" stays whole and ends as an unknown option. The first '=' counts, so a value
        // may hold further ones.
        if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
            const std::size_t eq = arg.find('=');
            if (eq != std::string::npos) {
                value = arg.substr(eq + 1);
                arg = arg.substr(0, eq);
                hasValue = true;
            }
        }
        // The value of an option that takes one: after '=' or the next word.
        auto next = [&](std::string& out) -> bool {
            // Moves the loop's own index on, so the word is used up as a value and not read again
            // as an option. It is taken whatever it begins with: in "-o --raw" the file name is
            // "--raw".
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        // A value after '=' wins and leaves the next word alone. An empty one, as in "--output=",
        // counts as given, so options that need text test for emptiness themselves.
        auto take = [&](std::string& out) -> bool {
            if (!hasValue && !next(value)) return false;
            out = value;
            return true;
        };
        std::string text;
        long long n = 0;
        // Reads a whole number from low to high, both included, and returns the error text, empty
        // when all is well. Callers must use `n` only after an empty result. For "--beep 7" the
        // text is "--beep: '7' is not a beep type (0 to 2)".
        auto number = [&](long long low, long long high, const char* what, long long& out) -> std::string {
            if (!take(text)) return arg + " needs a value (" + what + ")";
            if (!livescan::sim::ParseWholeNumber(text, low, high, out))
                return arg + ": '" + text + "' is not " + what + " (" + std::to_string(low) + " to " +
                       std::to_string(high) + ")";
            return {};
        };
        std::string error;
        // Every option that takes no value has to be in this list as well as in the chain below;
        // one left out would silently ignore the value in "--raw=x".
        const bool flag = arg == "-h" || arg == "--help" || arg == "-q" || arg == "--quiet" || arg == "--raw" ||
                          arg == "--by-ordinal" || arg == "--list" || arg == "--quality" || arg == "--list-readers" ||
                          arg == "--preview" || arg == livescan::sim::kDeviceWord;
        if (flag && hasValue) return arg + " takes no value";

        // Reading goes on after the help option, so a wrong word later in the line is still
        // reported as an error.
        if (arg == "-h" || arg == "--help") {
            o.help = true;
        } else if (arg == "-q" || arg == "--quiet") {
            o.quiet = true;
        } else if (arg == "-o" || arg == "--output") {
            if (!take(o.output) || o.output.empty()) return arg + " needs a file name";
        } else if (arg == "-n" || arg == "--count") {
            if (!(error = number(1, 1000, "a number of images", n)).empty()) return error;
            o.count = static_cast<int>(n);
            // Kept apart from the number, so that "-n 1" can be told from a count that was never
            // given.
            o.countGiven = true;
        } else if (arg == "--list-readers") {
            o.listReaders = true;
        } else if (arg == "--reader") {
            // The identifier is stored as it stands and only an empty one is refused; whether such
            // a reader exists is not looked at here.
            if (!take(o.reader) || o.reader.empty()) return arg + " needs a reader's identifier";
            o.readerGiven = true;
        } else if (arg == "--preview") {
            o.preview = true;
        } else if (arg == "--auto-capture") {
            if (!(error = number(0, 100, "a quality score", n)).empty()) return error;
            o.autoCaptureScore = static_cast<int>(n);
        } else if (arg == "--consecutive") {
            if (!(error = number(1, 100, "a number of frames", n)).empty()) return error;
            o.consecutive = static_cast<int>(n);
        } else if (arg == "--deadline") {
            // The limit is one hour and five seconds in milliseconds, 3605000, where --wait-finger
            // ends at one hour, 3600000.
            if (!(error = number(0, 3605000, "a time in milliseconds", n)).empty()) return error;
            o.deadlineMs = static_cast<std::uint32_t>(n);
        } else if (arg == livescan::sim::kDeviceWord) {
            // The words after it describe a further simulated device.
            if (o.moreDevices.empty()) {
                error = livescan::sim::CheckSimulationOptions(o.simulation);
            } else {
                error = livescan::sim::CheckSimulationOptions(o.moreDevices.back());
            }
            if (!error.empty()) return error;
            // From here on, simulation words go to this new entry, because the last branch picks
            // the back of the list.
            o.moreDevices.emplace_back();
        } else if (arg == "--raw") {
            o.raw = true;
        } else if (arg == "--brightness" || arg == "--contrast") {
            // Both settings have the same range, so one check serves them, and the option's name
            // picks the field.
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
        } else if (arg == "--quality") {
            o.quality = true;
        } else if (arg == "--min-quality") {
            if (!(error = number(0, 100, "a quality score", n)).empty()) return error;
            o.minQuality = static_cast<int>(n);
            // A lowest score means nothing without scoring, so this option turns the quality
            // measure on by itself.
            o.quality = true;
        } else if (arg == "--max-tries") {
            if (!(error = number(1, 100, "a number of tries", n)).empty()) return error;
            o.maxTries = static_cast<int>(n);
        } else if (arg == "--from") {
            if (!take(o.from) || o.from.empty()) return arg + " needs a file name";
        } else if (arg == "--format") {
            // A missing value and an unknown name give the same message, since both are answered
            // by the list of forms.
            if (!take(text) || !ParseFormat(text, o.formats.format))
                return arg + " needs one of bmp, png, jp2, wsq, fir, an2";
            // Without this mark the form is chosen from the output's extension, whatever `format`
            // holds.
            o.formats.formatGiven = true;
        } else if (arg == "--iso-edition") {
            if (!(error = number(2005, 2011, "an edition", n)).empty()) return error;
            // The range check alone lets the years between through: 2008 passes it and is refused
            // here.
            if (n != 2005 && n != 2011) return arg + ": '" + std::to_string(n) + "' is not 2005 or 2011";
            o.formats.isoEdition = static_cast<int>(n);
        } else if (arg == "--compression") {
            if (!take(text) || !ParseCompression(text, o.formats.compression))
                return arg + " needs one of raw, png, jp2, wsq";
            // Tells a chosen compression from the field's starting value, which is WSQ.
            o.formats.compressionGiven = true;
        } else if (arg == "--wsq-rate") {
            if (!take(text)) return arg + " needs a value (bits per pixel)";
            char* end = nullptr;
            const double rate = std::strtod(text.c_str(), &end);
            // Refuses an empty word, trailing text as in "0.75x", and numbers out of range. The
            // range is written as a negated "inside" test so that "nan", which strtod accepts,
            // fails too; "rate < 0.1 || rate > 8" would let it pass.
            if (end == text.c_str() || *end != '\0' || !(rate >= 0.1 && rate <= 8))
                return arg + ": '" + text + "' is not a bit rate (0.1 to 8 bits per pixel)";
            // Stored in hundredths of a bit and rounded by the added half: 0.75 gives 75.5, cut to
            // 75, and 2.25 gives 225. Without the half, a product just under a whole number would
            // lose one.
            o.formats.wsqRate = static_cast<int>(rate * 100 + 0.5);
        } else if (arg == "--position") {
            if (!(error = number(0, 10, "a finger position", n)).empty()) return error;
            o.formats.position = static_cast<int>(n);
        } else if (arg == "--ori" || arg == "--dai" || arg == "--tcn") {
            // The three texts differ only in where they go. An empty value is accepted, as in
            // "--tcn=", unlike for the file and path options.
            std::string& to = arg == "--ori"   ? o.formats.originatingAgency
                              : arg == "--dai" ? o.formats.destinationAgency
                                               : o.formats.controlNumber;
            if (!take(to)) return arg + " needs a value";
        } else if (arg == "--library") {
            if (!take(o.library) || o.library.empty()) return arg + " needs a path";
            // Noted under the option's name, so that the hosts of the other builds can refuse it
            // and say which option it was.
            o.linuxOnly.push_back(arg);
        } else if (arg == "--dll") {
            if (!take(o.dll) || o.dll.empty()) return arg + " needs a path";
            o.windowsOnly.push_back(arg);
        } else if (arg == "--by-ordinal") {
            o.byOrdinal = true;
            // Both this and --dll are noted; the other hosts name the first one in their refusal.
            o.windowsOnly.push_back(arg);
        } else {
            // Keeps "--word=" (an empty value) apart from "--word" (no value), for which the
            // simulation's reader can call `next` to fetch the following word.
            const std::optional<std::string> inlineValue = hasValue ? std::optional<std::string>(value) : std::nullopt;
            // Words before the first device word describe `simulation`, and later ones the newest
            // entry of moreDevices. The reference is taken anew for each word, since adding an
            // entry can move the others in memory.
            livescan::sim::SimulationOptions& device = o.moreDevices.empty() ? o.simulation : o.moreDevices.back();
            switch (livescan::sim::ReadSimulationOption(arg, inlineValue, next, device, error)) {
            case OptionRead::Read: break;
            case OptionRead::Wrong: return error;
            case OptionRead::NotOurs:
                // A leading dash decides between the two messages. The empty word has no first
                // character, so its length is tested first.
                if (!arg.empty() && arg[0] == '-') return "unknown option '" + arg + "'";
                return "unexpected argument '" + arg + "'";
            }
        }
    }
    // Rules between options wait until the whole line is read, because the options may come in any
    // order: --max-tries may stand before --min-quality.
    if (o.maxTries && !o.minQuality) return "--max-tries needs --min-quality";
    if (o.listReaders && (o.preview || o.autoCaptureScore))
        return "--list-readers lists the readers and takes no image: it goes with neither --preview nor "
               "--auto-capture";
    if (o.preview && o.autoCaptureScore) return "--preview and --auto-capture exclude each other";
    if (!o.moreDevices.empty()) {
        // Every device's words are the native build's.
        for (const livescan::sim::SimulationOptions& device : o.moreDevices) {
            // The last device has not been checked yet, as no further device word followed it; the
            // earlier ones pass through again unchanged.
            const std::string wrong = livescan::sim::CheckSimulationOptions(device);
            if (!wrong.empty()) return wrong;
            if (device.seed == o.simulation.seed) return "each --device needs a --seed of its own";
        }
        // The Linux and Windows hosts look only at the first device's `given` list. This entry
        // makes them refuse a line whose simulation words all belong to further devices.
        o.simulation.given.push_back(livescan::sim::kDeviceWord);
    }
    // The first device's check comes last and gives the result of the whole parse: empty when its
    // options fit together.
    return livescan::sim::CheckSimulationOptions(o.simulation);
}

// Builds the name of image `index` of `count`. A given `extension`, with its dot, replaces the one
// in `output`, and null keeps it. "out/finger.bmp" as image 2 of 3 gives "out/finger-2.bmp", and
// with ".raw" it gives "out/finger-2.raw".
std::string ImagePath(const std::string& output, int index, int count, const char* extension) {
    // The extension is what follows the last dot of the file name itself,
    // not of a directory.
    const std::size_t slash = output.find_last_of("/\\");
    const std::size_t dot = output.find_last_of('.');
    // Three kinds of dot start no extension: one in a folder name, as in "scans.d/finger"; one
    // that ends the name, as in "finger."; and one that begins it, as in "out/.finger", where the
    // whole name would otherwise be taken for the extension.
    const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash) &&
                              dot + 1 < output.size() && dot != (slash == std::string::npos ? 0 : slash + 1);
    std::string stem = hasExtension ? output.substr(0, dot) : output;
    std::string ext = hasExtension ? output.substr(dot) : std::string();
    if (extension != nullptr) ext = extension;
    // A single image keeps the plain name, and `index` is then not used.
    if (count > 1) stem += "-" + std::to_string(index);
    return stem + ext;
}

// The limits and defaults in this text are written out by hand, so a range changed in ParseOptions
// has to be changed here too.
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
    // Only this sentence depends on the build. The options of all builds are listed in each, as
    // the parser knows them all.
    t += build == Build::Windows ? "This is the Windows build: it loads livescan.dll at run time.\n"
         : build == Build::Linux ? "This is the Linux build: it loads liblivescan.so.1 at run time.\n"
                                 : "This is the native build: it is linked with the library and drives a\n"
                                   "simulated device on the simulated platform.\n";
    t += "Options with a value take it as the next word or after '=' (--count=3).\n"
         "\n"
         "Capture:\n"
         "  -o, --output FILE     file to write (default finger.bmp), in the form its\n"
         "                        extension names: .bmp as the interface gives it,\n"
         "                        .png (8-bit grey, 500 dpi), .jp2 (JPEG 2000\n"
         "                        lossless), .wsq, .fir (ISO/IEC 19794-4), .an2\n"
         "                        (ANSI/NIST-ITL 1-2011). With --count above 1, -1,\n"
         "                        -2, ... go before the extension.\n"
         "      --format F        the form whatever the extension: bmp, png, jp2,\n"
         "                        wsq, fir, an2\n"
         "      --iso-edition Y   the .fir record's edition, 2005 or 2011 (default)\n"
         "      --compression C   the records' image compression: raw, png, jp2\n"
         "                        (lossless) or wsq (defaults: jp2 in .fir, wsq in\n"
         "                        .an2)\n"
         "      --wsq-rate R      WSQ bits per pixel, 0.1 to 8 (default 0.75; 2.25\n"
         "                        is the other common rate)\n"
         "      --position N      the finger position the records give, 0 (unknown,\n"
         "                        default) to 10\n"
         "      --ori, --dai, --tcn TEXT\n"
         "                        the .an2 transaction's originating and destination\n"
         "                        agencies and control number\n"
         "      --from FILE       capture nothing: convert FILE (BMP, PNG, JPEG 2000,\n"
         "                        WSQ, .fir or .an2) to the output's form; a\n"
         "                        malformed file is refused with the reason (exit\n"
         "                        status 1)\n"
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
         "      --quality         judge each image with the image library's quality\n"
         "                        measure and print its score, 0 to 100 (higher: a\n"
         "                        likelier match), with what to do better in words:\n"
         "                        'quality 63: pressed lightly'\n"
         "      --min-quality N   capture each image again until its score reaches N\n"
         "                        (0 to 100; implies --quality), up to --max-tries\n"
         "      --max-tries K     tries for each image, 1 to 100 (default 5); when\n"
         "                        none reaches N the best is written and the tool\n"
         "                        ends with status 1\n"
         "  -q, --quiet           print only the files written (each with its quality\n"
         "                        line under --quality) and errors\n"
         "      --list            capture nothing: list every interface the library\n"
         "                        would look at (disks, CD-ROMs, then HID) and what\n"
         "                        became of each: taken, not the maker's,\n"
         "                        identification refused and why, permission denied\n"
         "                        (on Linux with the udev rules to install); exit\n"
         "                        status 0 when a device would be taken\n"
         "  -h, --help            show this text\n"
         "\n"
         "Readers (the extended interface, livescan_ex.h: several readers, preview,\n"
         "auto-capture):\n"
         "      --list-readers    capture nothing: print one line per reader present,\n"
         "                        and nothing else: its identifier, form (storage or\n"
         "                        hid), model and sensor (WxH@PPI), separated by tabs;\n"
         "                        exit status 0 when there is one\n"
         "      --reader ID       capture from the reader ID (LSX_OpenReader and\n"
         "                        LSX_Capture: -n, -o and the forms as above, each\n"
         "                        image with its quality); without --reader the\n"
         "                        options below take the first free reader\n"
         "      --preview         a live line of the reader's preview stream: frames a\n"
         "                        second, quality and feedback, frames dropped; until\n"
         "                        interrupted (Ctrl-C), or for -n frames\n"
         "      --auto-capture N  wait for a finger and write the best frame once its\n"
         "                        quality reaches N (0 to 100) on --consecutive K\n"
         "                        frames in a row (default 3), or the best frame seen\n"
         "                        when --deadline passes (default 30000 ms)\n"
         "      --deadline MS     how long a capture or auto-capture may take (default\n"
         "                        10000 and 30000 ms)\n"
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
         "Native build, simulated device (the simulated-device builds, sim/livescan.dll\n"
         "and liblivescan-sim.so.1, take the same words from LIVESCAN_SIM or a\n"
         "livescan-sim.txt beside them):\n";
    // The simulated device's options are described by the same part of the program that reads
    // them, so they are not listed here.
    t += livescan::sim::SimulationOptionsHelp();
    t += "  Time is virtual: the simulated clock runs instantly, so waits, retries,\n"
         "  --finger-after/--replug-after and --bus-time take no real time; the times\n"
         "  printed are the simulated clock's.\n"
         "\n"
         "Exit status: 0 success; 1 the library, the device or a file failed, or an\n"
         "image did not reach --min-quality (the message says which); 2 the command\n"
         "line is wrong.\n";
    return t;
}

}  // namespace capture_tool
