/* A host program built against an unpacked liblivescan-dev: it opens the
 * device, captures one image in both forms and closes, printing each result. */
#include <stdio.h>
#include <stdlib.h>

#include "livescan.h"

int main(void) {
    static unsigned char raw[LIVESCAN_IMAGE_BYTES];
    static unsigned char bmp[LIVESCAN_BMP_BYTES];
    const int init = LIVESCAN_Init();
    printf("LIVESCAN_Init %d\n", init);
    if (init != LIVESCAN_SUCCESS) return 1;
    const int rawResult = LIVESCAN_GetFPRawData(0, raw);
    const int bmpResult = LIVESCAN_GetFPBmpData(0, bmp);
    printf("LIVESCAN_GetFPRawData %d\nLIVESCAN_GetFPBmpData %d %c%c\n", rawResult, bmpResult, bmp[0], bmp[1]);
    printf("LIVESCAN_Close %d\n", LIVESCAN_Close());
    return rawResult == LIVESCAN_SUCCESS && bmpResult == LIVESCAN_SUCCESS ? 0 : 1;
}
