// The image forms made by the image library (include/livescan_image.h):
// PNG, WSQ and JPEG 2000 of the captured image, and ISO/IEC 19794-4 records
// of either edition carrying its quality score and capture time.
#pragma once

#include "image_forms.h"

namespace livescan::service {

class ImageLibraryForms : public ImageForms {
public:
    bool Encode(const Frame& frame, ImageForm form, const RecordOptions& options, std::vector<std::uint8_t>& bytes,
                std::string& error) override;
};

}  // namespace livescan::service
