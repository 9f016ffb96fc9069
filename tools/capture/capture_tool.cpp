// livescan_capture: captures fingerprint images through the 24 functions of
// the livescan interface and nothing else, as an integrator's program would.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "formats.h"
#include "host.h"
#include "image/bmp.h"
#include "livescan_api.h"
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
    bool WaitForFinger(std::string& failure);
    bool WriteCapture(const std::string& path, const std::vector<unsigned char>& bmp, std::string& failure);
};

bool Write(const std::string& path, const unsigned char* data, std::size_t size, std::string& failure);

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
bool Tool::WriteCapture(const std::string& path, const std::vector<unsigned char>& bmp, std::string& failure) {
    Format format = Format::Bmp;
    if (!OutputFormat(o_.formats, path, format, failure)) return false;
    if (format == Format::Bmp) return Write(path, bmp.data(), bmp.size(), failure);
    std::vector<LSI_FingerView> views(1);
    views[0].quality = LSI_QUALITY_NONE;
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

    std::vector<unsigned char> bmp(LIVESCAN_BMP_BYTES);
    std::vector<unsigned char> raw(LIVESCAN_IMAGE_BYTES);
    std::vector<std::string> written;
    for (int i = 1; i <= o_.count; ++i) {
        const std::string progress =
            o_.count > 1 ? "[" + std::to_string(i) + "/" + std::to_string(o_.count) + "] " : std::string();
        const std::uint32_t started = HostTicks();
        const int rc = api_.GetFPBmpData(0, bmp.data());
        const std::uint32_t took = HostTicks() - started;
        Say(progress + "LIVESCAN_GetFPBmpData: " + Text(rc) + (took > 0 ? " (" + std::to_string(took) + " ms)" : ""));
        if (rc != LIVESCAN_SUCCESS) return Fail("capture " + std::to_string(i) + " failed: " + Text(rc));
        const std::string path = ImagePath(o_.output, i, o_.count);
        if (!WriteCapture(path, bmp, failure)) return Fail(failure);
        written.push_back(path);
        if (o_.raw) {
            const int rr = Report((progress + "LIVESCAN_GetFPRawData").c_str(), api_.GetFPRawData(0, raw.data()));
            if (rr != LIVESCAN_SUCCESS) return Fail("raw capture " + std::to_string(i) + " failed: " + Text(rr));
            const std::string rawPath = ImagePath(o_.output, i, o_.count, ".raw");
            if (!Write(rawPath, raw.data(), raw.size(), failure)) return Fail(failure);
            written.push_back(rawPath);
        }
    }

    if (o_.beep) {
        const int rb = Report("LIVESCAN_SetBeep", api_.SetBeep(0, *o_.beep));
        if (rb != LIVESCAN_SUCCESS) return Fail("the beep failed: " + Text(rb));
    }
    Shut();
    for (const std::string& path : written) {
        if (quiet)
            std::printf("%s\n", path.c_str());
        else
            Say("wrote " + path);
    }
    return kExitOk;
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
    // The survey needs no library on a real system; the simulated build
    // plugs its device in first.
    if (options.list && kBuild != Build::Simulated) {
        const Survey survey = SurveyInterfaces();
        std::fputs(FormatSurvey(survey, AccessHint()).c_str(), stdout);
        return survey.taken ? kExitOk : kExitFailed;
    }
    const HostResult host = OpenHost(options, api, Say);
    if (host.status == HostStatus::Usage) {
        Complain(host.message);
        std::fprintf(stderr, "Try '%s --help'.\n", program);
        return kExitUsage;
    }
    if (host.status == HostStatus::Failed) {
        Complain(host.message);
        return kExitFailed;
    }
    Say(host.message);
    if (options.list) {
        const Survey survey = SurveyInterfaces();
        std::fputs(FormatSurvey(survey, AccessHint()).c_str(), stdout);
        CloseHost();
        return survey.taken ? kExitOk : kExitFailed;
    }
    const int status = Tool(options, api).Run();
    CloseHost();
    return status;
}
