// The image library's general exports. Each subsystem's own exports sit in
// a file of their own beside this one; none lets an exception out.
#include <cstdlib>

#include "image_api/status.h"
#include "livescan_image.h"

#ifndef LIVESCAN_IMAGE_VERSION_NUMBER
#error "the build defines LIVESCAN_IMAGE_VERSION_NUMBER"
#endif

extern "C" {

int LSI_API LSI_Version(void) {
    return LIVESCAN_IMAGE_VERSION_NUMBER;
}

const char* LSI_API LSI_StatusText(int status) {
    return livescan::image::StatusText(status);
}

const char* LSI_API LSI_LastErrorDetail(void) {
    return livescan::image::LastDetail();
}

void LSI_API LSI_Free(void* block) {
    std::free(block);
}

void LSI_API LSI_FreeImage(LSI_Image* image) {
    if (image == nullptr) return;
    std::free(image->pixels);
    *image = LSI_Image{};
}

}  // extern "C"
