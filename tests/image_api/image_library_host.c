/* A C host linked against the image library as an integrator links it: on
 * Windows through its import library (the stdcall names of the header bound
 * to the DLL's plain exports), built by MinGW against
 * liblivescan_image.dll.a and in MSVC's ABI by clang and lld-link against
 * livescan_image.lib with no C runtime (the few system functions it needs
 * are declared in plain_output.h); on Linux against liblivescan-image.so.1. It calls the
 * general functions and judges an image, reading the result record as
 * every caller of the header lays it out, and exits 0 when every answer is
 * as the header says. */
#include "livescan_image.h"

#include "plain_output.h"

static int starts_with(const char* text, const char* start) {
    while (*start != 0 && *text == *start) ++text, ++start;
    return *start == 0;
}

/* Large buffers stay off the stack: no stack probe is needed without a C runtime. */
static unsigned char pixels[256 * 360];
static unsigned char map[16 * 23 + 1];

/* Straight ridges about 9 pixels apart on a pad-shaped area, bare glass about it:
 * a finger without minutiae, in integer arithmetic alone. */
static void draw_ridges(void) {
    int x, y;
    for (y = 0; y < 360; ++y)
        for (x = 0; x < 256; ++x) {
            const int dx = x - 128, dy = y - 190;
            const int inside = dx * dx * 144 + dy * dy * 64 < 100 * 100 * 144;
            pixels[y * 256 + x] = (unsigned char)(!inside ? 238 : (x * 2 + y) % 20 < 9 ? 60 : 215);
        }
}

static int run(void) {
    LSI_Image image;
    LSI_Quality q;
    char text[96];
    unsigned char* allocated = 0;
    int version = LSI_Version(), i, n, status;

    check("the version is 1.0.0 or later", version >= 10000);
    check("a status has its text", same_text(LSI_StatusText(LSI_ERR_MALFORMED), "malformed input"));
    check("no detail before a failure", LSI_LastErrorDetail()[0] == '\0');
    LSI_Free(0);

    /* The record is ints alone: the same size for every compiler and width. */
    check("sizeof(LSI_Quality) is 15 ints", sizeof(LSI_Quality) == 15 * sizeof(int));
    draw_ridges();
    image.pixels = pixels;
    image.width = 256;
    image.height = 360;
    image.ppi = 500;
    for (i = 0; i < (int)sizeof q; ++i) ((unsigned char*)&q)[i] = 0xA5;
    q.size = sizeof q;
    map[16 * 23] = 0xEE;
    status = LSI_MeasureQuality(&image, &q, map, 16 * 23);
    check("LSI_MeasureQuality answers LSI_OK", status == LSI_OK);
    check("the size is kept", q.size == (int)sizeof q);
    check("the score lies in 0 .. 100", q.score >= 0 && q.score <= 100);
    check("the flags are the header's", (q.flags & ~0x3F) == 0);
    check("the map is 16 x 23 blocks", q.mapWidth == 16 && q.mapHeight == 23);
    check("the map stays in its buffer", map[16 * 23] == 0xEE);
    check("the ridges are foreground", q.foregroundPixels > 20000 && q.foregroundPixels < 60000);
    check("the values lie in 0 .. 1000", q.noFinger >= 0 && q.noFinger <= 1000 && q.motion >= 0 && q.motion <= 1000 &&
                                             q.edgeShare >= 0 && q.edgeShare <= 1000);
    for (i = 0; i < 16 * 23; ++i) check("a block's quality lies in 0 .. 100", map[i] <= 100);
    check("straight ridges have no minutiae to speak of", q.minutiae < 10);
    n = LSI_QualityText(&q, text, sizeof text);
    check("the result in words", n > 0 && starts_with(text, "quality "));

    status = LSI_MeasureQualityMap(&image, &q, &allocated);
    check("LSI_MeasureQualityMap answers LSI_OK", status == LSI_OK && allocated != 0);
    for (i = 0; allocated != 0 && i < 16 * 23; ++i) check("the allocated map is the same", allocated[i] == map[i]);
    LSI_Free(allocated);
    check("a feature has a name", LSI_QualityFeatureCount() > 10 && LSI_QualityFeatureName(0) != 0);

    /* An image it cannot judge. */
    image.ppi = 300;
    check("300 ppi is refused", LSI_MeasureQuality(&image, &q, 0, 0) == LSI_ERR_UNSUPPORTED);
    check("and says why", LSI_LastErrorDetail()[0] != '\0');

    if (failures != 0) return 1;
    put("livescan image library ");
    put_int(version / 10000);
    put(".");
    put_int(version / 100 % 100);
    put(".");
    put_int(version % 100);
    put(": ");
    put(text);
    put(", record of ");
    put_int((int)sizeof q);
    put(" bytes\n");
    return 0;
}

#ifdef LIVESCAN_NO_C_RUNTIME
void image_library_host_entry(void) {
    ExitProcess((unsigned)run());
}
#else
int main(void) {
    return run();
}
#endif
