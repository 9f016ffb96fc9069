#include "image_forms.h"

namespace livescan::service {

void StampCaptureTime(RecordOptions& options, const UtcTime& when) {
    options.year = when.year;
    options.month = when.month;
    options.day = when.day;
    options.hour = when.hour;
    options.minute = when.minute;
    options.second = when.second;
    options.millisecond = when.millisecond;
}

const char* FormName(ImageForm form) {
    switch (form) {
    case ImageForm::Png: return "png";
    case ImageForm::Wsq: return "wsq";
    case ImageForm::Jpeg2000: return "jp2";
    case ImageForm::IsoRecord: return "iso";
    }
    return "png";
}

bool FormFromName(const std::string& name, ImageForm& form) {
    for (ImageForm f : {ImageForm::Png, ImageForm::Wsq, ImageForm::Jpeg2000, ImageForm::IsoRecord}) {
        if (name == FormName(f)) {
            form = f;
            return true;
        }
    }
    return false;
}

const char* FormMediaType(ImageForm form) {
    switch (form) {
    case ImageForm::Png: return "image/png";
    case ImageForm::Wsq: return "image/x-wsq";
    case ImageForm::Jpeg2000: return "image/jp2";
    case ImageForm::IsoRecord: return "application/octet-stream";
    }
    return "application/octet-stream";
}

}  // namespace livescan::service
