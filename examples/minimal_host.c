/*
 * minimal_host.c - the smallest host program of livescan.dll.
 *
 * Loads the library by name, looks its functions up by name and (for one of
 * them) by ordinal, opens the device, captures one image as a BMP file and
 * closes. Built by the Windows presets; by hand, for a 32-bit or a 64-bit
 * process (each loads the livescan.dll of its own width):
 *
 *   i686-w64-mingw32-gcc -Iinclude examples/minimal_host.c -o minimal_host.exe
 *   x86_64-w64-mingw32-gcc -Iinclude examples/minimal_host.c -o minimal_host.exe
 */
#include <stdio.h>
#include <windows.h>

#include "livescan.h"

typedef int(LIVESCAN_API* InitFunction)(void);
typedef int(LIVESCAN_API* CloseFunction)(void);
typedef int(LIVESCAN_API* GetFPBmpDataFunction)(int channel, unsigned char* bmp);
typedef int(LIVESCAN_API* GetErrorInfoFunction)(int error, char* text);

/* GetProcAddress hands out a generic function pointer. */
#define LOOK_UP(type, dll, name) ((type)(void*)GetProcAddress((dll), (name)))

static GetErrorInfoFunction getErrorInfo;

/* Prints a result code with the library's text for it, which comes back as
 * UTF-16LE. */
static void Report(const char* function, int code) {
    WCHAR text[LIVESCAN_ERROR_TEXT_BYTES / 2 + 1] = {0};
    char utf8[4 * LIVESCAN_ERROR_TEXT_BYTES] = {0};
    getErrorInfo(code, (char*)text);
    WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, sizeof utf8, NULL, NULL);
    printf("%s returned %d (%s)\n", function, code, utf8);
}

int main(void) {
    static unsigned char bmp[LIVESCAN_BMP_BYTES];
    InitFunction init;
    CloseFunction closeDevice;
    GetFPBmpDataFunction getFPBmpData;
    HMODULE dll;
    FILE* file;
    int rc;

    dll = LoadLibraryA("livescan.dll");
    if (dll == NULL) {
        fprintf(stderr, "cannot load livescan.dll (error %lu)\n", (unsigned long)GetLastError());
        return 1;
    }
    init = LOOK_UP(InitFunction, dll, "LIVESCAN_Init");
    closeDevice = LOOK_UP(CloseFunction, dll, "LIVESCAN_Close");
    getErrorInfo = LOOK_UP(GetErrorInfoFunction, dll, "LIVESCAN_GetErrorInfo");
    /* By ordinal: 14 is LIVESCAN_GetFPBmpData (livescan.h lists them all). */
    getFPBmpData = LOOK_UP(GetFPBmpDataFunction, dll, MAKEINTRESOURCEA(14));
    if (init == NULL || closeDevice == NULL || getErrorInfo == NULL || getFPBmpData == NULL) {
        fprintf(stderr, "livescan.dll lacks a function\n");
        FreeLibrary(dll);
        return 1;
    }

    rc = init();
    Report("LIVESCAN_Init", rc);
    if (rc != LIVESCAN_SUCCESS) {
        FreeLibrary(dll);
        return 1;
    }
    rc = getFPBmpData(0, bmp);
    Report("LIVESCAN_GetFPBmpData", rc);
    if (rc == LIVESCAN_SUCCESS) {
        file = fopen("finger.bmp", "wb");
        if (file != NULL && fwrite(bmp, 1, sizeof bmp, file) == sizeof bmp) printf("wrote finger.bmp\n");
        if (file != NULL) fclose(file);
    }
    Report("LIVESCAN_Close", closeDevice());
    FreeLibrary(dll);
    return rc == LIVESCAN_SUCCESS ? 0 : 1;
}
