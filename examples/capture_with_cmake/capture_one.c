/*
 * capture_one.c - opens the capture device, prints its description and
 * captures one fingerprint into a BMP file:
 *
 *   capture_one [FILE]      (default finger.bmp)
 *
 * The functions are called by name, bound through the import library; the
 * program exits 0 when the image was written.
 */
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include "livescan.h"

/* The library's text for a result code, as UTF-8 (it hands out UTF-16LE). */
static const char* ResultText(int code) {
    static char utf8[4 * LIVESCAN_ERROR_TEXT_BYTES];
    WCHAR text[LIVESCAN_ERROR_TEXT_BYTES / 2 + 1] = {0};
    LIVESCAN_GetErrorInfo(code, (char*)text);
    if (WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, sizeof utf8, NULL, NULL) == 0) utf8[0] = 0;
    return utf8;
}

int main(int argc, char** argv) {
    const char* path = argc > 1 ? argv[1] : "finger.bmp";
    static unsigned char bmp[LIVESCAN_BMP_BYTES];
    unsigned char desc[LIVESCAN_DESC_BYTES + 1] = {0};
    WCHAR wide[LIVESCAN_DESC_BYTES / 2 + 1] = {0};
    char text[4 * LIVESCAN_DESC_BYTES] = {0};
    int result;
    FILE* file;

    /* SetConsoleOutputCP(CP_UTF8) lets a console show the Chinese texts. */
    SetConsoleOutputCP(CP_UTF8);
    result = LIVESCAN_Init();
    if (result != LIVESCAN_SUCCESS) {
        printf("LIVESCAN_Init: %s\n", ResultText(result));
        return 1;
    }

    /* A leading byte, then UTF-16LE text from byte 1 on. */
    LIVESCAN_GetDesc((char*)desc);
    memcpy(wide, desc + 1, LIVESCAN_DESC_BYTES - 1);
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, text, sizeof text, NULL, NULL);
    printf("device: %s\n", text);

    result = LIVESCAN_GetFPBmpData(0, bmp);
    if (result != LIVESCAN_SUCCESS) {
        printf("LIVESCAN_GetFPBmpData: %s\n", ResultText(result));
        LIVESCAN_Close();
        return 1;
    }
    LIVESCAN_Close();

    file = fopen(path, "wb");
    if (file == NULL || fwrite(bmp, 1, sizeof bmp, file) != sizeof bmp) {
        printf("cannot write %s\n", path);
        if (file != NULL) fclose(file);
        return 1;
    }
    if (fclose(file) != 0) {
        printf("cannot write %s\n", path);
        return 1;
    }
    printf("wrote %s (%u bytes)\n", path, (unsigned)sizeof bmp);
    return 0;
}
