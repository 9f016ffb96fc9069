/*
 * Turns finger views into the bytes of an output format and files back into views. The format
 * comes from the option or the path's extension through OutputFormat; EncodeViews then has the
 * image library encode, and Take copies the result and frees the library's buffer. ReadViews goes
 * the other way and hands the pixels to the caller, who releases them with FreeViews. Errors come
 * back as false with a text in the caller's string.
 */
#include "formats.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace capture_tool {

namespace {

// Changes A to Z only and does not depend on the locale, so names compare alike on every system.
std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return s;
}

// Takes the library's bytes into `out` (by pointer: read after the call
// that filled them).
bool Take(int status, unsigned char* const* data, const int* size, std::vector<unsigned char>& out, std::string& why) {
    // The pointer and size are looked at only after LSI_OK; on an error `out` keeps what it had.
    if (status != LSI_OK) {
        why = std::string(LSI_StatusText(status)) + ": " + LSI_LastErrorDetail();
        return false;
    }
    out.assign(*data, *data + *size);
    // The bytes have been copied by now, so the library's buffer can go and the caller has nothing
    // to free.
    LSI_Free(*data);
    return true;
}

const char* CompressionName(int c) {
    switch (c) {
    case LSI_COMPRESSION_RAW: return "uncompressed";
    case LSI_COMPRESSION_PNG: return "PNG";
    case LSI_COMPRESSION_JPEG2000: return "JPEG 2000 lossless";
    case LSI_COMPRESSION_WSQ: return "WSQ";
    case LSI_COMPRESSION_JPEG2000_LOSSY: return "JPEG 2000 lossy";
    }
    return "?";
}

}  // namespace

// Accepts names in either case, with "iso" and "nist" as second names for the records. `format` is
// untouched when the name is unknown.
bool ParseFormat(const std::string& name, Format& format) {
    const std::string n = Lower(name);
    if (n == "bmp")
        format = Format::Bmp;
    else if (n == "png")
        format = Format::Png;
    else if (n == "jp2")
        format = Format::Jp2;
    else if (n == "wsq")
        format = Format::Wsq;
    else if (n == "fir" || n == "iso")
        format = Format::Fir;
    else if (n == "an2" || n == "nist")
        format = Format::An2;
    else
        return false;
    return true;
}

// Lossy JPEG 2000 cannot be chosen here, although CompressionName has a text for it.
bool ParseCompression(const std::string& name, int& compression) {
    const std::string n = Lower(name);
    if (n == "raw" || n == "none")
        compression = LSI_COMPRESSION_RAW;
    else if (n == "png")
        compression = LSI_COMPRESSION_PNG;
    else if (n == "jp2")
        compression = LSI_COMPRESSION_JPEG2000;
    else if (n == "wsq")
        compression = LSI_COMPRESSION_WSQ;
    else
        return false;
    return true;
}

const char* FormatName(Format format) {
    switch (format) {
    case Format::Bmp: return "bmp";
    case Format::Png: return "png";
    case Format::Jp2: return "jp2";
    case Format::Wsq: return "wsq";
    case Format::Fir: return "fir";
    case Format::An2: return "an2";
    }
    return "?";
}

bool OutputFormat(const FormatOptions& options, const std::string& path, Format& format, std::string& why) {
    // A format given by option wins, and the path is not even looked at.
    if (options.formatGiven) {
        format = options.format;
        return true;
    }
    const std::size_t slash = path.find_last_of("/\\");
    const std::size_t dot = path.find_last_of('.');
    // A dot before the last slash belongs to a directory: "out.d/print" has no extension and
    // becomes BMP, while "out.d/print.wsq" becomes WSQ.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        format = Format::Bmp;
        return true;
    }
    const std::string ext = path.substr(dot + 1);
    // ParseFormat knows "iso" and "nist" as names for --format, but as extensions they are
    // refused. So is a path that ends in a dot, since its extension is empty.
    if (!ParseFormat(ext, format) || Lower(ext) == "iso" || Lower(ext) == "nist") {
        why = path + ": the extension ." + ext +
              " is none of .bmp, .png, .jp2, .wsq, .fir (ISO/IEC 19794-4) and .an2 (ANSI/NIST-ITL); name one "
              "with --format";
        return false;
    }
    return true;
}

// The image forms encode the first view only, the record forms all of them, so a caller wanting
// one image per view calls this once for each. `views` must not be empty.
bool EncodeViews(const std::vector<LSI_FingerView>& views, Format format, const FormatOptions& options,
                 std::vector<unsigned char>& out, std::string& why) {
    unsigned char* data = nullptr;
    int size = 0;
    const LSI_Image* image = &views.front().image;
    switch (format) {
    case Format::Bmp: why = "BMP is written by the capture interface itself"; return false;
    case Format::Png: return Take(LSI_EncodePng(image, &data, &size), &data, &size, out, why);
    case Format::Jp2: return Take(LSI_EncodeJpeg2000(image, 0, 0, &data, &size), &data, &size, out, why);
    case Format::Wsq: return Take(LSI_EncodeWsq(image, options.wsqRate, nullptr, &data, &size), &data, &size, out, why);
    case Format::Fir: {
        LSI_IsoRecord record{};
        record.edition = options.isoEdition;
        // The default differs by record: lossless JPEG 2000 here, WSQ for AN2. Describe repeats
        // both defaults and has to change along with them.
        record.compression = options.compressionGiven ? options.compression : LSI_COMPRESSION_JPEG2000;
        record.rate = options.wsqRate;
        record.viewCount = static_cast<int>(views.size());
        // The record only borrows the views for the call, and they remain the caller's; the cast
        // is needed because the field is not const.
        record.views = const_cast<LSI_FingerView*>(views.data());
        return Take(LSI_WriteIsoRecord(&record, &data, &size), &data, &size, out, why);
    }
    case Format::An2: {
        LSI_NistTransaction t{};
        auto copy = [&](const std::string& from, char* to, std::size_t capacity, const char* name) {
            // Equality is refused too, because the terminator needs a place: a field of 8 bytes
            // takes 7 characters.
            if (from.size() >= capacity) {
                why = std::string(name) + " is longer than " + std::to_string(capacity - 1) + " characters";
                return false;
            }
            std::memcpy(to, from.c_str(), from.size() + 1);
            return true;
        };
        if (!copy(options.originatingAgency, t.originatingAgency, sizeof t.originatingAgency, "--ori") ||
            !copy(options.destinationAgency, t.destinationAgency, sizeof t.destinationAgency, "--dai") ||
            !copy(options.controlNumber, t.controlNumber, sizeof t.controlNumber, "--tcn"))
            return false;
        t.compression = options.compressionGiven ? options.compression : LSI_COMPRESSION_WSQ;
        t.rate = options.wsqRate;
        t.fingerCount = static_cast<int>(views.size());
        t.fingers = const_cast<LSI_FingerView*>(views.data());
        return Take(LSI_WriteNistTransaction(&t, &data, &size), &data, &size, out, why);
    }
    }
    return false;
}

// Tells the two record forms by their first bytes and leaves everything else to the image decoder.
// On success the views own their pixels, and the caller must pass them to FreeViews.
bool ReadViews(const std::vector<unsigned char>& file, std::vector<LSI_FingerView>& views, std::string& kind,
               std::string& why) {
    views.clear();
    const int size = static_cast<int>(file.size());
    auto refuse = [&](int status) {
        why = std::string(LSI_StatusText(status)) + ": " + LSI_LastErrorDetail();
        return false;
    };
    // Four bytes are compared, so the zero that ends the literal must be in the file as well.
    if (file.size() >= 4 && std::memcmp(file.data(), "FIR", 4) == 0) {
        LSI_IsoRecord* record = nullptr;
        const int s = LSI_ReadIsoRecord(file.data(), size, &record);
        if (s != LSI_OK) return refuse(s);
        kind =
            "ISO/IEC 19794-4:" + std::to_string(record->edition) + " record, " + CompressionName(record->compression);
        // The views' pixels move over; the record's own memory goes.
        views.assign(record->views, record->views + record->viewCount);
        std::free(record->views);
        std::free(record);
        return true;
    }
    if (file.size() >= 6 && std::memcmp(file.data(), "1.001:", 6) == 0) {
        LSI_NistTransaction* t = nullptr;
        const int s = LSI_ReadNistTransaction(file.data(), size, &t);
        if (s != LSI_OK) return refuse(s);
        kind = "ANSI/NIST-ITL transaction, " + std::to_string(t->fingerCount) + " Type-14 record(s), " +
               CompressionName(t->compression);
        // Copies the structures with their pixel pointers; the two frees below release only the
        // array and the transaction, so the pixels live on in `views`.
        views.assign(t->fingers, t->fingers + t->fingerCount);
        std::free(t->fingers);
        std::free(t);
        return true;
    }
    LSI_FingerView view{};
    int format = 0;
    const int s = LSI_DecodeImage(file.data(), size, &view.image, &format);
    if (s != LSI_OK) return refuse(s);
    static const char* names[] = {"", "BMP", "PNG", "JP2", "JPEG 2000 codestream", "WSQ"};
    // The decoder's number is the index into the names, from 1 to 5; any other value falls back to
    // "image".
    kind = format >= 1 && format <= 5 ? names[format] : "image";
    // A plain image carries no score, and the zero left by the initialiser could be taken for one.
    view.quality = LSI_QUALITY_NONE;
    views.push_back(view);
    return true;
}

// Clearing the list afterwards makes a second call harmless, but copies of these views hold
// dangling pixel pointers from here on.
void FreeViews(std::vector<LSI_FingerView>& views) {
    for (LSI_FingerView& v : views) LSI_FreeImage(&v.image);
    views.clear();
}

void StampCaptureTime(LSI_FingerView& view) {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm utc{};
#ifdef _WIN32
    gmtime_s(&utc, &seconds);
#else
    gmtime_r(&seconds, &utc);
#endif
    view.year = utc.tm_year + 1900;
    view.month = utc.tm_mon + 1;
    view.day = utc.tm_mday;
    view.hour = utc.tm_hour;
    view.minute = utc.tm_min;
    view.second = utc.tm_sec < 60 ? utc.tm_sec : 59;  // a leap second
    // Taken from the same reading of the clock as the seconds, so the two parts cannot disagree.
    view.millisecond =
        static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
}

std::string Describe(Format format, const FormatOptions& options) {
    switch (format) {
    case Format::Bmp: return "BMP";
    case Format::Png: return "PNG, 8-bit grey, 500 dpi in pHYs";
    case Format::Jp2: return "JPEG 2000 lossless (JP2 file)";
    // The rate is held in hundredths of a bit: 75 becomes "0.750000", of which the first four
    // characters, "0.75", are shown.
    case Format::Wsq: return "WSQ at " + std::to_string(options.wsqRate / 100.0).substr(0, 4) + " bits per pixel";
    case Format::Fir:
        return "ISO/IEC 19794-4:" + std::to_string(options.isoEdition) + " record, " +
               CompressionName(options.compressionGiven ? options.compression : LSI_COMPRESSION_JPEG2000);
    case Format::An2:
        return std::string("ANSI/NIST-ITL 1-2011 transaction (Type-1, Type-14), ") +
               CompressionName(options.compressionGiven ? options.compression : LSI_COMPRESSION_WSQ);
    }
    return "";
}

bool WriteFileBytes(const std::string& path, const unsigned char* data, std::size_t size, std::string& failure) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        failure = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    const bool ok = std::fwrite(data, 1, size, f) == size;
    // Closing comes first so that the file is closed after a short write too, and a failure to
    // flush is reported instead of passing as success.
    if (std::fclose(f) != 0 || !ok) {
        failure = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace capture_tool
