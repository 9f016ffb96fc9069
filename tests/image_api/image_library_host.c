/* A C host linked against the image library as an integrator links it: on
 * Windows through its import library (the stdcall names of the header bound
 * to the DLL's plain exports), on Linux against liblivescan-image.so.1. It
 * prints the version and exits 0 when the general functions answer as the
 * header says. */
#include <stdio.h>
#include <string.h>

#include "livescan_image.h"

int main(void) {
    LSI_Image image;
    int version = LSI_Version();
    memset(&image, 0, sizeof image);
    LSI_FreeImage(&image);
    LSI_Free(NULL);
    if (version < 10000) {
        printf("version %d\n", version);
        return 1;
    }
    if (strcmp(LSI_StatusText(LSI_ERR_MALFORMED), "malformed input") != 0 || LSI_LastErrorDetail()[0] != '\0') {
        printf("texts differ\n");
        return 1;
    }
    printf("livescan image library %d.%d.%d\n", version / 10000, version / 100 % 100, version % 100);
    return 0;
}
