// The image library's general functions, as a caller of the header sees them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "image_api/status.h"
#include "livescan_image.h"

namespace livescan::image {
namespace {

TEST(ImageLibrary, EveryStatusHasItsOwnText) {
    const int codes[] = {
        LSI_OK,          LSI_ERR_ARGUMENT, LSI_ERR_MEMORY, LSI_ERR_UNSUPPORTED, LSI_ERR_MALFORMED, LSI_ERR_TOO_LARGE,
        LSI_ERR_INTERNAL};
    for (int code : codes) {
        for (int other : codes) {
            if (other != code) {
                EXPECT_STRNE(LSI_StatusText(code), LSI_StatusText(other)) << code << " " << other;
            }
        }
        EXPECT_STRNE(LSI_StatusText(code), "unknown status") << code;
    }
    EXPECT_STREQ(LSI_StatusText(-7), "unknown status");
    EXPECT_STREQ(LSI_StatusText(1), "unknown status");
}

TEST(ImageLibrary, TheDetailBelongsToTheThreadThatFailed) {
    ClearDetail();
    EXPECT_STREQ(LSI_LastErrorDetail(), "");
    EXPECT_EQ(Fail(Status::Malformed, "record length %u is not %u", 10u, 12u), Status::Malformed);
    EXPECT_STREQ(LSI_LastErrorDetail(), "record length 10 is not 12");
    std::string seenElsewhere = "unset";
    std::thread([&] { seenElsewhere = LSI_LastErrorDetail(); }).join();
    EXPECT_EQ(seenElsewhere, "");
    // A detail longer than the thread's area is cut, never overrun.
    const std::string longText(2000, 'x');
    Fail(Status::Argument, "%s", longText.c_str());
    EXPECT_LT(std::strlen(LSI_LastErrorDetail()), 1000u);
}

TEST(ImageLibrary, FreeingNullOrAnEmptyImageIsHarmless) {
    LSI_Free(nullptr);
    LSI_FreeImage(nullptr);
    LSI_Image image{static_cast<unsigned char*>(std::malloc(16)), 4, 4, 500};
    LSI_FreeImage(&image);
    EXPECT_EQ(image.pixels, nullptr);
    EXPECT_EQ(image.width, 0);
    LSI_FreeImage(&image);  // twice: the record was zeroed
}

TEST(ImageLibrary, TheVersionIsTheProjects) {
    EXPECT_GE(LSI_Version(), 10000);
}

}  // namespace
}  // namespace livescan::image
