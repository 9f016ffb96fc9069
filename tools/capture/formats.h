// The forms the capture tool writes and reads: BMP as the interface gives
// it, PNG, JPEG 2000, WSQ, ISO/IEC 19794-4 records and ANSI/NIST-ITL
// transactions, through the image library.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "livescan_image.h"

namespace capture_tool {

enum class Format { Bmp, Png, Jp2, Wsq, Fir, An2 };

struct FormatOptions {
    bool formatGiven = false;
    Format format = Format::Bmp;  // with formatGiven; else from the output's extension
    int isoEdition = 2011;
    bool compressionGiven = false;
    int compression = LSI_COMPRESSION_WSQ;
    int wsqRate = LSI_WSQ_BITRATE;                                    // hundredths of a bit per pixel
    int position = 0;                                                 // finger position in the records
    std::string originatingAgency, destinationAgency, controlNumber;  // ANSI/NIST-ITL
};

// "bmp", "png", "jp2", "wsq", "fir", "an2" (and "iso", "nist"); false for others.
bool ParseFormat(const std::string& name, Format& format);
// "raw", "png", "jp2", "wsq".
bool ParseCompression(const std::string& name, int& compression);
const char* FormatName(Format format);

// The form to write `path` in: --format, else its extension (.bmp, .png,
// .jp2, .wsq, .fir, .an2); false with the reason for another extension.
bool OutputFormat(const FormatOptions& options, const std::string& path, Format& format, std::string& why);

// Encodes `views` (one image, or several for a record) in `format`; false
// with the library's reason.
bool EncodeViews(const std::vector<LSI_FingerView>& views, Format format, const FormatOptions& options,
                 std::vector<unsigned char>& out, std::string& why);

// The views of a file in any of the forms (a BMP, PNG, JPEG 2000 or WSQ
// image is one view): false with the reason when it is none of them or is
// malformed. The views' pixels are the library's, freed with FreeViews.
bool ReadViews(const std::vector<unsigned char>& file, std::vector<LSI_FingerView>& views, std::string& kind,
               std::string& why);
void FreeViews(std::vector<LSI_FingerView>& views);

// The view's capture date and time: now, UTC.
void StampCaptureTime(LSI_FingerView& view);

// Writes `size` bytes to `path`; false with the reason.
bool WriteFileBytes(const std::string& path, const unsigned char* data, std::size_t size, std::string& failure);

// One line on what the form is for, for the message after writing.
std::string Describe(Format format, const FormatOptions& options);

}  // namespace capture_tool
