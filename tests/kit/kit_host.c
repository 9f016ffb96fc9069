/*
 * kit_host.c - a host program of the kit's import libraries.
 *
 * It includes livescan.h and calls all 24 functions directly, bound at link
 * time through an import library, as an integrator's program does: no
 * LoadLibrary, no GetProcAddress. Built twice for each architecture: in
 * MSVC's ABI by clang and lld-link against livescan.lib, with no C runtime
 * (the few system functions it needs are declared in plain_output.h), and by MinGW
 * against liblivescan.dll.a.
 *
 *   kit_host nodevice   the production DLL with no device attached
 *   kit_host session    the simulated-device DLL: a whole session
 *
 * It prints each call's result and exits 0 when every one was as expected.
 */
#include "livescan.h"

#include "plain_output.h"

/* One call's result against the one expected. */
static void expect(const char* call, int got, int want) {
    put(call);
    put(" -> ");
    put_int(got);
    if (got != want) {
        put(", expected ");
        put_int(want);
        ++failures;
    }
    put("\n");
}

/* True when the UTF-16LE text at `text` holds the ASCII letters `word`. */
static int utf16_holds(const unsigned char* text, int units, const char* word) {
    int i, j;
    for (i = 0; i < units; ++i) {
        for (j = 0; word[j] != 0 && i + j < units; ++j)
            if (text[2 * (i + j)] != (unsigned char)word[j] || text[2 * (i + j) + 1] != 0) break;
        if (word[j] == 0) return 1;
    }
    return 0;
}

static int bytes_hold(const unsigned char* bytes, int count, const char* word) {
    int i, j;
    for (i = 0; i < count; ++i) {
        for (j = 0; word[j] != 0 && i + j < count; ++j)
            if (bytes[i + j] != (unsigned char)word[j]) break;
        if (word[j] == 0) return 1;
    }
    return 0;
}

/* Large buffers stay off the stack: no stack probe is needed without a C runtime. */
static unsigned char image[LIVESCAN_IMAGE_BYTES];
static unsigned char bmp[LIVESCAN_BMP_BYTES];
static unsigned char converted[LIVESCAN_BMP_BYTES];
static unsigned char serial[LIVESCAN_SERIAL_BYTES];
static unsigned char desc[LIVESCAN_DESC_BYTES + 64];
static unsigned char text[LIVESCAN_ERROR_TEXT_BYTES + 64];

/* The answers that need no device, before Init and after Close alike. */
static void fixed_answers(void) {
    int width = 0, height = 0, x = -1, y = -1, w = 0, h = 0, value = -1;
    expect("LIVESCAN_GetVersion()", LIVESCAN_GetVersion(), LIVESCAN_VERSION);
    expect("LIVESCAN_GetChannelCount()", LIVESCAN_GetChannelCount(), 1);
    expect("LIVESCAN_IsSupportSetup()", LIVESCAN_IsSupportSetup(), LIVESCAN_NO_SETUP);
    expect("LIVESCAN_Setup()", LIVESCAN_Setup(), LIVESCAN_ERR_NOT_IMPL);
    expect("LIVESCAN_GetMaxImageSize(0, &w, &h)", LIVESCAN_GetMaxImageSize(0, &width, &height), 1);
    check("the image is 256 x 360", width == LIVESCAN_IMAGE_WIDTH && height == LIVESCAN_IMAGE_HEIGHT);
    expect("LIVESCAN_GetCaptWindow(0, ...)", LIVESCAN_GetCaptWindow(0, &x, &y, &w, &h), 1);
    check("the window is 0, 0, 256, 360", x == 0 && y == 0 && w == 256 && h == 360);
    expect("LIVESCAN_SetCaptWindow(0, 17, 23, 256, 360)", LIVESCAN_SetCaptWindow(0, 17, 23, 256, 360), 1);
    expect("LIVESCAN_SetCaptWindow(0, 0, 0, 360, 256)", LIVESCAN_SetCaptWindow(0, 0, 0, 360, 256),
           LIVESCAN_ERR_PARAMETER);
    expect("LIVESCAN_SetBright(0, 300)", LIVESCAN_SetBright(0, 300), 1);
    expect("LIVESCAN_GetBright(0, &v)", LIVESCAN_GetBright(0, &value), 1);
    check("brightness 300 is kept as 255", value == 255);
    expect("LIVESCAN_SetContrast(0, -5)", LIVESCAN_SetContrast(0, -5), 1);
    expect("LIVESCAN_GetContrast(0, &v)", LIVESCAN_GetContrast(0, &value), 1);
    check("contrast -5 is kept as 0", value == 0);
    expect("LIVESCAN_BeginCapture(0)", LIVESCAN_BeginCapture(0), 1);
    expect("LIVESCAN_EndCapture(0)", LIVESCAN_EndCapture(0), 1);
    expect("LIVESCAN_GetErrorInfo(-4, text)", LIVESCAN_GetErrorInfo(LIVESCAN_ERR_NO_DEVICE, (char*)text), 1);
    /* "-4: ..." in UTF-16LE */
    check("the error text begins -4:", text[0] == '-' && text[1] == 0 && text[2] == '4' && text[3] == 0);
    expect("LIVESCAN_GetErrorInfo(-7, text)", LIVESCAN_GetErrorInfo(-7, (char*)text), LIVESCAN_ERR_BAD_ERRNO);
    image[0] = 9;
    expect("LIVESCAN_SetBufferEmpty(image, 1)", LIVESCAN_SetBufferEmpty(image, 1), 1);
    check("the buffer's first byte is zero", image[0] == 0);
    expect("LIVESCAN_SetBufferEmpty(null, 0)", LIVESCAN_SetBufferEmpty(0, 0), LIVESCAN_ERR_PARAMETER);
    expect("LIVESCAN_SetBeep(0, 3)", LIVESCAN_SetBeep(0, 3), LIVESCAN_ERR_PARAMETER);
}

static void no_device(void) {
    int i, size = 0, state = 7;
    fixed_answers();
    expect("LIVESCAN_GetDeviceSerialNumber(0, serial)", LIVESCAN_GetDeviceSerialNumber(0, serial), 1);
    for (i = 0; i < LIVESCAN_SERIAL_BYTES; ++i) check("no device: the serial block is zero", serial[i] == 0);
    expect("LIVESCAN_GetDesc(desc)", LIVESCAN_GetDesc((char*)desc), 1);
    expect("LIVESCAN_Init()", LIVESCAN_Init(), LIVESCAN_ERR_NO_DEVICE);
    expect("LIVESCAN_GetFPRawData(0, image)", LIVESCAN_GetFPRawData(0, image), LIVESCAN_ERR_NO_DEVICE);
    expect("LIVESCAN_GetFPBmpData(0, bmp)", LIVESCAN_GetFPBmpData(0, bmp), LIVESCAN_ERR_NO_DEVICE);
    expect("LIVESCAN_SetBeep(0, 0)", LIVESCAN_SetBeep(0, 0), LIVESCAN_ERR_NO_DEVICE);
    expect("LIVESCAN_CheckFinger(0, &state)", LIVESCAN_CheckFinger(0, &state), LIVESCAN_ERR_OTHER);
    check("the finger state is left alone", state == 7);
    for (i = 0; i < LIVESCAN_IMAGE_BYTES; ++i) image[i] = (unsigned char)(i % 251);
    expect("LIVESCAN_RawToBmp(image, bmp, &size)", LIVESCAN_RawToBmp(image, bmp, &size), 1);
    check("the BMP is 93238 bytes and begins BM", size == LIVESCAN_BMP_BYTES && bmp[0] == 'B' && bmp[1] == 'M');
    expect("LIVESCAN_Close()", LIVESCAN_Close(), 1);
}

static void session(void) {
    int i, size = 0, state = 7, lowest = 255, highest = 0;
    expect("LIVESCAN_Init()", LIVESCAN_Init(), 1);
    fixed_answers();
    expect("LIVESCAN_GetDesc(desc)", LIVESCAN_GetDesc((char*)desc), 1);
    check("the description names a simulated device", utf16_holds(desc + 1, LIVESCAN_DESC_BYTES / 2 - 1, "SIM"));
    expect("LIVESCAN_GetDeviceSerialNumber(0, serial)", LIVESCAN_GetDeviceSerialNumber(0, serial), 1);
    check("the serial block names a simulated device", bytes_hold(serial, LIVESCAN_SERIAL_BYTES, "SIM"));
    expect("LIVESCAN_SetBright(0, 128)", LIVESCAN_SetBright(0, 128), 1);
    expect("LIVESCAN_SetContrast(0, 128)", LIVESCAN_SetContrast(0, 128), 1);
    expect("LIVESCAN_GetFPRawData(0, image)", LIVESCAN_GetFPRawData(0, image), 1);
    for (i = 0; i < LIVESCAN_IMAGE_BYTES; ++i) {
        if (image[i] < lowest) lowest = image[i];
        if (image[i] > highest) highest = image[i];
    }
    check("the image has ridges (dark and light pixels)", lowest < 96 && highest > 160);
    expect("LIVESCAN_GetFPBmpData(0, bmp)", LIVESCAN_GetFPBmpData(0, bmp), 1);
    check("the BMP begins BM and gives its size, 93238",
          bmp[0] == 'B' && bmp[1] == 'M' && bmp[2] == 0x36 && bmp[3] == 0x6C && bmp[4] == 0x01 && bmp[5] == 0);
    expect("LIVESCAN_RawToBmp(image, converted, &size)", LIVESCAN_RawToBmp(image, converted, &size), 1);
    check("the converted BMP is 93238 bytes", size == LIVESCAN_BMP_BYTES);
    expect("LIVESCAN_SetBeep(0, 1)", LIVESCAN_SetBeep(0, 1), 1);
    expect("LIVESCAN_CheckFinger(0, &state)", LIVESCAN_CheckFinger(0, &state), 1);
    expect("LIVESCAN_Close()", LIVESCAN_Close(), 1);
}

/* The program's first argument, compared with `word`. */
static int argument_is(const char* word) {
    const char* line = GetCommandLineA();
    char quote = 0;
    char argument[32];
    unsigned n = 0;
    /* Past the program's name, quoted or not. */
    if (*line == '"') quote = *line++;
    while (*line != 0 && (quote ? *line != quote : *line != ' ' && *line != '\t')) ++line;
    if (*line == quote && quote) ++line;
    while (*line == ' ' || *line == '\t') ++line;
    while (*line != 0 && *line != ' ' && *line != '\t' && n + 1 < sizeof argument) argument[n++] = *line++;
    argument[n] = 0;
    return same_text(argument, word);
}

static int run(void) {
    if (argument_is("nodevice")) {
        no_device();
    } else if (argument_is("session")) {
        session();
    } else {
        put("usage: kit_host nodevice | session\n");
        return 2;
    }
    put(failures == 0 ? "kit host: every call answered as expected\n" : "kit host: some calls answered otherwise\n");
    return failures == 0 ? 0 : 1;
}

#ifdef _MSC_VER
/* No C runtime: the process begins here. */
void SYSTEM_API kit_host_entry(void) {
    ExitProcess((unsigned)run());
}
#else
int main(void) {
    return run();
}
#endif
