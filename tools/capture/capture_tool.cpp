// livescan_capture: captures fingerprint images through the 24 functions of
// the livescan interface and nothing else, as an integrator's program would.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "formats.h"
#include "host.h"
#include "image/bmp.h"
#include "livescan_api.h"
#include "livescan_image.h"
#include "options.h"
#include "survey.h"

#ifdef _WIN32
#include <io.h>
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

namespace capture_tool {

namespace {

const char* program = "livescan_capture";
bool quiet = false;

void Say(const std::string& line) {
    if (quiet) return;
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

void Complain(const std::string& line) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s\n", program, line.c_str());
}

void AppendUtf8(std::string& out, std::uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// UTF-16LE text at any byte offset, up to its terminator or `size` bytes,
// as UTF-8. A lone surrogate becomes U+FFFD.
std::string Utf16LeToUtf8(const unsigned char* bytes, std::size_t size) {
    std::string out;
    for (std::size_t i = 0; i + 1 < size;) {
        std::uint32_t unit = bytes[i] | (bytes[i + 1] << 8);
        i += 2;
        if (unit == 0) break;
        if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < size) {
            const std::uint32_t low = bytes[i] | (bytes[i + 1] << 8);
            if (low >= 0xDC00 && low < 0xE000) {
                unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            } else {
                unit = 0xFFFD;
            }
        } else if (unit >= 0xD800 && unit < 0xE000) {
            unit = 0xFFFD;
        }
        AppendUtf8(out, unit);
    }
    return out;
}

class Tool {
public:
    Tool(const Options& options, const LivescanApi& api) : o_(options), api_(api) {}
    int Run();

private:
    const Options& o_;
    const LivescanApi& api_;
    bool open_ = false;

    // The library's text for `code` ("1: ..."), as UTF-8.
    std::string Text(int code) const {
        unsigned char buffer[128] = {};
        api_.GetErrorInfo(code, reinterpret_cast<char*>(buffer));
        return Utf16LeToUtf8(buffer, sizeof buffer - 2);
    }
    // Prints "<function>: <code and text>" and passes the code on.
    int Report(const char* function, int code) const {
        Say(std::string(function) + ": " + Text(code));
        return code;
    }
    int Fail(const std::string& message) {
        Complain(message);
        Shut();
        return kExitFailed;
    }
    void Shut() {
        if (open_) Report("LIVESCAN_Close", api_.Close());
        open_ = false;
    }
    void ShowDevice();
    std::string JudgeBmp(const std::vector<unsigned char>& bmp, int& score) const;
    bool WaitForFinger(std::string& failure);
    // `quality` goes into a record's view: the image's score, or
    // LSI_QUALITY_NONE when it was not judged.
    bool WriteCapture(const std::string& path, const std::vector<unsigned char>& bmp, int quality,
                      std::string& failure);
    bool CheckOutputs(std::string& failure) const;
};

bool Write(const std::string& path, const unsigned char* data, std::size_t size, std::string& failure);

// Whether `path` can be written, found by opening it for appending (which
// changes nothing in a file that is there) and removing it again when it was
// not there before.
bool Writable(const std::string& path, std::string& failure) {
    struct stat before {};
    const bool existed = ::stat(path.c_str(), &before) == 0;
    std::FILE* f = std::fopen(path.c_str(), "ab");
    if (f == nullptr) {
        failure = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    std::fclose(f);
    if (!existed) std::remove(path.c_str());
    return true;
}

// Every file the captures will write, before the device is opened: a wrong
// path is told at once, not after a capture.
bool Tool::CheckOutputs(std::string& failure) const {
    for (int i = 1; i <= o_.count; ++i) {
        if (!Writable(ImagePath(o_.output, i, o_.count), failure)) return false;
        if (o_.raw && !Writable(ImagePath(o_.output, i, o_.count, ".raw"), failure)) return false;
    }
    return true;
}

void Tool::ShowDevice() {
    Say("transport: " + HostTransport(api_));
    unsigned char desc[LIVESCAN_DESC_BYTES + 16] = {};
    const int rd = api_.GetDesc(reinterpret_cast<char*>(desc));
    // Byte 0 is a lone marker byte; the UTF-16LE text starts at byte 1.
    if (rd == LIVESCAN_SUCCESS)
        Say("description: " + Utf16LeToUtf8(desc + 1, sizeof desc - 1));
    else
        Report("LIVESCAN_GetDesc", rd);

    unsigned char serial[LIVESCAN_SERIAL_BYTES] = {};
    const int rs = api_.GetDeviceSerialNumber(0, serial);
    if (rs != LIVESCAN_SUCCESS) {
        Report("LIVESCAN_GetDeviceSerialNumber", rs);
        return;
    }
    Say("serial block (64 bytes):");
    for (int row = 0; row < LIVESCAN_SERIAL_BYTES; row += 16) {
        char line[100];
        int n = std::snprintf(line, sizeof line, "  %02x ", row);
        for (int i = 0; i < 16; ++i) n += std::snprintf(line + n, sizeof line - n, " %02x", serial[row + i]);
        n += std::snprintf(line + n, sizeof line - n, "  ");
        for (int i = 0; i < 16; ++i) {
            const unsigned char c = serial[row + i];
            line[n++] = c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '.';
        }
        line[n] = '\0';
        Say(line);
    }
}

// The quality line of a captured BMP ("quality 63: pressed lightly"), its
// pixels turned top row first for the image library.
std::string Tool::JudgeBmp(const std::vector<unsigned char>& bmp, int& score) const {
    std::vector<unsigned char> image(LIVESCAN_IMAGE_BYTES);
    const unsigned char* rows = bmp.data() + (LIVESCAN_BMP_BYTES - LIVESCAN_IMAGE_BYTES);
    for (int y = 0; y < LIVESCAN_IMAGE_HEIGHT; ++y)
        std::memcpy(&image[static_cast<std::size_t>(y) * LIVESCAN_IMAGE_WIDTH],
                    rows + static_cast<std::size_t>(LIVESCAN_IMAGE_HEIGHT - 1 - y) * LIVESCAN_IMAGE_WIDTH,
                    LIVESCAN_IMAGE_WIDTH);
    const LSI_Image record{image.data(), LIVESCAN_IMAGE_WIDTH, LIVESCAN_IMAGE_HEIGHT, 500};
    LSI_Quality q{};
    q.size = sizeof q;
    score = 0;
    if (LSI_MeasureQuality(&record, &q, nullptr, 0) != LSI_OK)
        return std::string("quality not measured: ") + LSI_LastErrorDetail();
    score = q.score;
    char text[160];
    LSI_QualityText(&q, text, sizeof text);
    return text;
}

bool Tool::WaitForFinger(std::string& failure) {
    const std::uint32_t limit = *o_.waitFingerMs;
    const std::uint32_t start = HostTicks();
    const bool tty = !quiet && isatty(fileno(stdout));
    std::uint32_t shown = 0;
    Say("waiting for a finger, up to " + std::to_string(limit) + " ms");
    for (;;) {
        int state = -1;
        const int rc = api_.CheckFinger(0, &state);
        const std::uint32_t waited = HostTicks() - start;
        if (rc != LIVESCAN_SUCCESS) {
            if (tty) std::printf("\n");
            Report("LIVESCAN_CheckFinger", rc);
            failure = "the finger query failed";
            return false;
        }
        if (state == 1) {
            if (tty) std::printf("\n");
            Say("finger on the sensor after " + std::to_string(waited) + " ms");
            return true;
        }
        if (state == -1) {
            Say("LIVESCAN_CheckFinger: " + Text(rc) +
                " but no finger state: this transport cannot tell; capturing without waiting");
            return true;
        }
        if (waited >= limit) {
            if (tty) std::printf("\n");
            failure = "no finger on the sensor within " + std::to_string(limit) + " ms";
            return false;
        }
        if (tty) {
            std::printf("\r  no finger yet: %u of %u ms", static_cast<unsigned>(waited), static_cast<unsigned>(limit));
            std::fflush(stdout);
        } else if (waited >= shown + 1000) {
            shown = waited - waited % 1000;
            Say("  no finger yet after " + std::to_string(shown) + " ms");
        }
        HostSleep(std::min<std::uint32_t>(100, limit - waited));
    }
}

bool Write(const std::string& path, const unsigned char* data, std::size_t size, std::string& failure) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        failure = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    const bool ok = std::fwrite(data, 1, size, f) == size;
    if (std::fclose(f) != 0 || !ok) {
        failure = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

// The capture in the output's form: the interface's BMP as it is, or its
// pixels (500 dpi) encoded by the image library.
bool Tool::WriteCapture(const std::string& path, const std::vector<unsigned char>& bmp, int quality,
                        std::string& failure) {
    Format format = Format::Bmp;
    if (!OutputFormat(o_.formats, path, format, failure)) return false;
    if (format == Format::Bmp) return Write(path, bmp.data(), bmp.size(), failure);
    std::vector<LSI_FingerView> views(1);
    views[0].quality = quality;
    views[0].position = o_.formats.position;
    StampCaptureTime(views[0]);
    const int decoded = LSI_DecodeImage(bmp.data(), static_cast<int>(bmp.size()), &views[0].image, nullptr);
    if (decoded != LSI_OK) {
        failure = std::string("the capture's BMP: ") + LSI_LastErrorDetail();
        return false;
    }
    std::vector<unsigned char> bytes;
    const bool encoded = EncodeViews(views, format, o_.formats, bytes, failure);
    FreeViews(views);
    if (!encoded) {
        failure = path + ": " + failure;
        return false;
    }
    return Write(path, bytes.data(), bytes.size(), failure);
}

int Tool::Run() {
    std::string unwritable;
    if (!CheckOutputs(unwritable)) {
        Complain(unwritable);
        return kExitFailed;
    }
    Say("library version: " + std::to_string(api_.GetVersion()));
    const int init = Report("LIVESCAN_Init", api_.Init());
    if (init != LIVESCAN_SUCCESS) {
        Complain("no capture device could be opened (LIVESCAN_Init: " + Text(init) + ")");
        const std::string why = HostNoDeviceReason();
        if (!why.empty()) Complain(why);
        return kExitFailed;
    }
    open_ = true;
    ShowDevice();

    if (o_.brightness) {
        Report("LIVESCAN_SetBright", api_.SetBright(0, *o_.brightness));
        int value = -1;
        api_.GetBright(0, &value);
        Say("brightness: " + std::to_string(value));
    }
    if (o_.contrast) {
        Report("LIVESCAN_SetContrast", api_.SetContrast(0, *o_.contrast));
        int value = -1;
        api_.GetContrast(0, &value);
        Say("contrast: " + std::to_string(value));
    }

    std::string failure;
    if (o_.waitFingerMs && !WaitForFinger(failure)) return Fail(failure);

    std::vector<unsigned char> bmp(LIVESCAN_BMP_BYTES), best;
    std::vector<unsigned char> raw(LIVESCAN_IMAGE_BYTES);
    std::vector<std::string> written, qualities;
    const int tries = o_.minQuality ? o_.maxTries.value_or(5) : 1;
    bool belowMinimum = false;
    for (int i = 1; i <= o_.count; ++i) {
        const std::string progress =
            o_.count > 1 ? "[" + std::to_string(i) + "/" + std::to_string(o_.count) + "] " : std::string();
        int bestScore = -1;
        std::string bestLine;
        for (int t = 1; t <= tries; ++t) {
            const std::string attempt =
                tries > 1 ? progress + "try " + std::to_string(t) + "/" + std::to_string(tries) + ": " : progress;
            const std::uint32_t started = HostTicks();
            const int rc = api_.GetFPBmpData(0, bmp.data());
            const std::uint32_t took = HostTicks() - started;
            Say(attempt + "LIVESCAN_GetFPBmpData: " + Text(rc) +
                (took > 0 ? " (" + std::to_string(took) + " ms)" : ""));
            if (rc != LIVESCAN_SUCCESS) return Fail("capture " + std::to_string(i) + " failed: " + Text(rc));
            if (!o_.quality) {
                best = bmp;
                break;
            }
            int score = 0;
            const std::string line = JudgeBmp(bmp, score);
            Say(attempt + line);
            if (score > bestScore) {
                bestScore = score;
                bestLine = line;
                best = bmp;
            }
            if (!o_.minQuality || score >= *o_.minQuality) break;
        }
        if (o_.minQuality && bestScore < *o_.minQuality) {
            belowMinimum = true;
            Complain("image " + std::to_string(i) + ": no try of " + std::to_string(tries) + " reached quality " +
                     std::to_string(*o_.minQuality) + "; the best, " + bestLine + ", is kept");
        }
        const std::string path = ImagePath(o_.output, i, o_.count);
        if (!WriteCapture(path, best, o_.quality ? bestScore : LSI_QUALITY_NONE, failure)) return Fail(failure);
        written.push_back(path);
        qualities.push_back(bestLine);
        if (o_.raw) {
            const int rr = Report((progress + "LIVESCAN_GetFPRawData").c_str(), api_.GetFPRawData(0, raw.data()));
            if (rr != LIVESCAN_SUCCESS) return Fail("raw capture " + std::to_string(i) + " failed: " + Text(rr));
            const std::string rawPath = ImagePath(o_.output, i, o_.count, ".raw");
            if (!Write(rawPath, raw.data(), raw.size(), failure)) return Fail(failure);
            written.push_back(rawPath);
            qualities.emplace_back();
        }
    }

    if (o_.beep) {
        const int rb = Report("LIVESCAN_SetBeep", api_.SetBeep(0, *o_.beep));
        if (rb != LIVESCAN_SUCCESS) return Fail("the beep failed: " + Text(rb));
    }
    Shut();
    for (std::size_t k = 0; k < written.size(); ++k) {
        const std::string& path = written[k];
        const std::string judged = qualities[k].empty() ? std::string() : ": " + qualities[k];
        if (quiet)
            std::printf("%s%s\n", path.c_str(), judged.c_str());
        else
            Say("wrote " + path + judged);
    }
    return belowMinimum ? kExitFailed : kExitOk;
}

// Whether the loaded library is the simulated-device build, whose devices
// are its own, not this system's interfaces; if so, says so and which
// device it would open. False for any other library, whose devices the
// survey describes.
bool ListSimulatedLibrary(const LivescanApi& api, int& status) {
    if (api.Init() != LIVESCAN_SUCCESS) return false;
    unsigned char serial[LIVESCAN_SERIAL_BYTES] = {};
    unsigned char desc[LIVESCAN_DESC_BYTES + 16] = {};
    const bool simulated = api.GetDeviceSerialNumber(0, serial) == LIVESCAN_SUCCESS &&
                           std::memcmp(serial + 10, "SIM", 3) == 0 &&
                           api.GetDesc(reinterpret_cast<char*>(desc)) == LIVESCAN_SUCCESS;
    if (simulated) {
        std::printf(
            "This library simulates its devices: it looks at none of this system's interfaces.\n"
            "  simulated: %s; transport: %s\n"
            "The library would open its simulated device.\n",
            Utf16LeToUtf8(desc + 1, sizeof desc - 1).c_str(), HostTransport(api).c_str());
        status = kExitOk;
    }
    api.Close();
    return simulated;
}

// --from FILE: the file's views in the output's form, one file per view
// for an image form, one record for a record form.
int Convert(const Options& o) {
    std::vector<unsigned char> file;
    std::string failure;
    {
        std::FILE* f = std::fopen(o.from.c_str(), "rb");
        if (f == nullptr) {
            Complain("cannot read " + o.from + ": " + std::strerror(errno));
            return kExitFailed;
        }
        unsigned char chunk[65536];
        std::size_t n = 0;
        while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
            file.insert(file.end(), chunk, chunk + n);
            if (file.size() > 512u * 1024 * 1024) break;
        }
        std::fclose(f);
    }
    if (file.empty() || file.size() > 512u * 1024 * 1024) {
        Complain(o.from + (file.empty() ? " is empty" : " is larger than 512 MB"));
        return kExitFailed;
    }
    Format format = Format::Bmp;
    if (!OutputFormat(o.formats, o.output, format, failure)) {
        Complain(failure);
        return kExitUsage;
    }
    std::vector<LSI_FingerView> views;
    std::string kind;
    if (!ReadViews(file, views, kind, failure)) {
        Complain(o.from + " is refused: " + failure);
        return kExitFailed;
    }
    Say("read " + o.from + ": " + kind + ", " + std::to_string(views.size()) + " image(s), " +
        std::to_string(views[0].image.width) + " x " + std::to_string(views[0].image.height) + " at " +
        std::to_string(views[0].image.ppi) + " ppi");
    for (LSI_FingerView& v : views) {
        if (o.formats.position != 0) v.position = o.formats.position;
        // An image without a resolution is a capture's: 500 ppi.
        if (v.image.ppi == 0) v.image.ppi = 500;
    }
    std::vector<std::string> written;
    bool ok = true;
    const bool record = format == Format::Fir || format == Format::An2;
    const std::size_t files = record ? 1 : views.size();
    for (std::size_t i = 0; i < files && ok; ++i) {
        const std::string path = ImagePath(o.output, static_cast<int>(i + 1), static_cast<int>(files));
        std::vector<unsigned char> bytes;
        if (format == Format::Bmp) {
            const LSI_Image& image = views[i].image;
            bytes.resize(livescan::kBmpHeaderBytes + static_cast<std::size_t>(image.width) * image.height);
            std::int32_t size = 0;
            livescan::EncodeBmp(image.pixels, image.width, image.height, bytes.data(), &size);
            bytes.resize(static_cast<std::size_t>(size));
        } else {
            std::vector<LSI_FingerView> some = record ? views : std::vector<LSI_FingerView>{views[i]};
            if (!EncodeViews(some, format, o.formats, bytes, failure)) {
                Complain(path + ": " + failure);
                ok = false;
                break;
            }
        }
        ok = Write(path, bytes.data(), bytes.size(), failure);
        if (!ok) Complain(failure);
        if (ok) written.push_back(path);
    }
    FreeViews(views);
    for (const std::string& path : written) Say("wrote " + path + " (" + Describe(format, o.formats) + ")");
    if (quiet)
        for (const std::string& path : written) std::printf("%s\n", path.c_str());
    return ok ? kExitOk : kExitFailed;
}

}  // namespace

}  // namespace capture_tool

int main(int argc, char** argv) {
    using namespace capture_tool;
    Options options;
    const std::string error = ParseOptions(argc, argv, options);
    if (!error.empty()) {
        Complain(error);
        std::fprintf(stderr, "Try '%s --help'.\n", program);
        return kExitUsage;
    }
    if (options.help) {
        std::fputs(HelpText(program, kBuild).c_str(), stdout);
        return kExitOk;
    }
    quiet = options.quiet;
    if (!options.from.empty()) return Convert(options);
    {
        // The output's form is checked before any device is opened.
        Format format = Format::Bmp;
        std::string why;
        if (!OutputFormat(options.formats, options.output, format, why)) {
            Complain(why);
            return kExitUsage;
        }
    }

    LivescanApi api;
    const HostResult host = OpenHost(options, api, Say);
    if (host.status == HostStatus::Usage) {
        Complain(host.message);
        std::fprintf(stderr, "Try '%s --help'.\n", program);
        return kExitUsage;
    }
    if (options.list) {
        // On a real system the library is asked first: the simulated-device
        // build's devices are its own, not among the system's interfaces.
        // The survey itself needs no library there: one that cannot be
        // loaded leaves it to tell what it would have found. The simulated
        // build has plugged its device in.
        if (host.status == HostStatus::Ok) {
            Say(host.message);
            int status = kExitFailed;
            if (kBuild != Build::Simulated && ListSimulatedLibrary(api, status)) {
                CloseHost();
                return status;
            }
        } else {
            Say(host.message + "; the survey goes on without it");
        }
        const Survey survey = SurveyInterfaces();
        std::fputs(FormatSurvey(survey, AccessHint()).c_str(), stdout);
        CloseHost();
        return survey.taken ? kExitOk : kExitFailed;
    }
    if (host.status == HostStatus::Failed) {
        Complain(host.message);
        return kExitFailed;
    }
    Say(host.message);
    const int status = Tool(options, api).Run();
    CloseHost();
    return status;
}
