/*
 * livescan_image.h - the image library: pure functions over grey images.
 *
 * livescan_image.dll (Windows, 32- and 64-bit) and liblivescan-image.so.1
 * (Linux) need no device and keep no state: every function works on the
 * arguments it is given and may be called from any thread at once. Images
 * come from the capture library or from anywhere else.
 *
 * Conventions:
 *  - An image is one byte of grey per pixel (0 black, 255 white), rows back
 *    to back without gaps, row 0 at the top, with its resolution in pixels
 *    per inch (LSI_Image).
 *  - Functions return LSI_OK (0) or a negative LSI_ERR_ code; the calling
 *    thread's LSI_LastErrorDetail() then says why in English.
 *  - What the library allocates for the caller (encoded bytes, decoded
 *    pixels) the caller frees with LSI_Free or LSI_FreeImage, never with its
 *    own allocator.
 *  - On 32-bit Windows the functions are stdcall, as the capture interface's
 *    are; every parameter is an int or a pointer.
 */
#ifndef LIVESCAN_IMAGE_H
#define LIVESCAN_IMAGE_H

#if defined(_WIN32) && !defined(_WIN64)
#define LSI_API __stdcall
#else
#define LSI_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Status codes. */
#define LSI_OK              0
#define LSI_ERR_ARGUMENT    (-1) /* a null pointer, a size or an option out of range */
#define LSI_ERR_MEMORY      (-2) /* the memory could not be had */
#define LSI_ERR_UNSUPPORTED (-3) /* valid, but not a form this library handles */
#define LSI_ERR_MALFORMED   (-4) /* the input bytes break their format's rules */
#define LSI_ERR_TOO_LARGE   (-5) /* the input exceeds this library's limits */
#define LSI_ERR_INTERNAL    (-9) /* anything else */

/* The largest image side any function accepts or produces, in pixels. */
#define LSI_MAX_SIDE 4096

/* A grey image. Input images are only read; an image the library made holds
 * pixels it allocated, freed with LSI_FreeImage. */
typedef struct LSI_Image {
    unsigned char* pixels; /* width * height bytes */
    int width;
    int height;
    int ppi; /* pixels per inch, e.g. 500 */
} LSI_Image;

/* The library's version, 10000 * major + 100 * minor + patch. */
int LSI_API LSI_Version(void); /* @1 */
/* A constant English text for a status code ("unknown status" for others). */
const char* LSI_API LSI_StatusText(int status); /* @2 */
/* Why the calling thread's last failed call failed; "" before any failure.
 * Valid until that thread's next call into the library. */
const char* LSI_API LSI_LastErrorDetail(void); /* @3 */
/* Frees a block the library returned; null is ignored. */
void LSI_API LSI_Free(void* block); /* @4 */
/* Frees an image's pixels the library allocated and zeroes the record;
 * null is ignored. */
void LSI_API LSI_FreeImage(LSI_Image* image); /* @5 */

/* ---- Quality ------------------------------------------------------------
 *
 * A fingerprint image at 500 ppi (450 to 550 accepted; LSI_ERR_UNSUPPORTED
 * otherwise, and for images under 32 pixels a side) is judged in 16 x 16
 * blocks: the clarity, direction and spacing of its ridges, the area they
 * cover, the minutiae they show. The score, 0 to 100, is fitted to what a
 * minutiae matcher makes of an image: higher, a likelier match (see the
 * README for the figures). A blank, uniform or noise image gets a score near
 * 0 and LSI_QUALITY_NO_FINGER. About 2 ms for a 256 x 360 image; the same
 * score and flags on every processor.
 */

/* Feedback flags, each with the value in LSI_Quality behind it. */
#define LSI_QUALITY_NO_FINGER 0x01 /* no finger, or contrast too low: `noFinger` */
#define LSI_QUALITY_TOO_SMALL 0x02 /* finger too small or off the sensor: `placement` */
#define LSI_QUALITY_TOO_DRY   0x04 /* `dryness` */
#define LSI_QUALITY_TOO_WET   0x08 /* too wet or smudged: `wetness` */
#define LSI_QUALITY_TOO_LIGHT 0x10 /* pressed too lightly: `lightness` */
#define LSI_QUALITY_MOVED     0x20 /* the finger moved during the capture: `motion` */

/* The quality map's blocks are this many pixels a side. */
#define LSI_QUALITY_BLOCK 16

/* A measure's result: ints only, the same layout for every compiler and
 * width. The caller sets `size` to sizeof(LSI_Quality) before the call. */
typedef struct LSI_Quality {
    int size;
    int score;            /* 0 .. 100 */
    int flags;            /* LSI_QUALITY_ bits */
    int foregroundPixels; /* the area the finger shows ridges on */
    int minutiae;         /* minutiae found */
    int usableMinutiae;   /* of them, in blocks of quality 50 or more: an estimate of what a matcher can use */
    int mapWidth;         /* the quality map: (width + 15) / 16 blocks across */
    int mapHeight;        /* and (height + 15) / 16 down */
    /* The value behind each flag, 0 .. 1000: how clearly the image shows
     * that fault, as fitted to the simulator's degraded impressions; the
     * flag is raised above 500. */
    int noFinger;  /* LSI_QUALITY_NO_FINGER */
    int placement; /* LSI_QUALITY_TOO_SMALL */
    int dryness;   /* LSI_QUALITY_TOO_DRY */
    int wetness;   /* LSI_QUALITY_TOO_WET */
    int lightness; /* LSI_QUALITY_TOO_LIGHT */
    int motion;    /* LSI_QUALITY_MOVED */
    int edgeShare; /* of the finger's blocks, the share on the edge of the sensor's view, 1/1000 */
} LSI_Quality;

/* The quality map's size for an image of width x height pixels. */
int LSI_API LSI_QualityMapSize(int width, int height, int* mapWidth, int* mapHeight); /* @10 */
/* Judges `image` into `result`. With a map buffer of mapBytes (at least
 * mapWidth * mapHeight), writes one byte per block, rows top first: 0 (no
 * finger) to 100; map may be null when mapBytes is 0. */
int LSI_API LSI_MeasureQuality(const LSI_Image* image, LSI_Quality* result, unsigned char* map, int mapBytes); /* @11 */
/* The same, with a map the library allocates: *map, freed with LSI_Free. */
int LSI_API LSI_MeasureQualityMap(const LSI_Image* image, LSI_Quality* result, unsigned char** map); /* @12 */
/* A constant English text for one flag ("pressed lightly"); null for other values. */
const char* LSI_API LSI_QualityFlagText(int flag); /* @13 */
/* The result in words into text (textBytes with the terminator), as
 * "quality 63: pressed lightly, too dry" ("quality 88" without flags).
 * Returns the text's length, or a negative status (LSI_ERR_ARGUMENT when it
 * does not fit; it is then cut and terminated). */
int LSI_API LSI_QualityText(const LSI_Quality* result, char* text, int textBytes); /* @14 */
/* The features the score combines: how many, each one's name (null out of
 * range), and their values for an image (count of them written; result, if
 * not null, filled as LSI_MeasureQuality fills it). */
int LSI_API LSI_QualityFeatureCount(void);                                                            /* @15 */
const char* LSI_API LSI_QualityFeatureName(int index);                                                /* @16 */
int LSI_API LSI_QualityFeatures(const LSI_Image* image, LSI_Quality* result, int* values, int count); /* @17 */

#ifdef __cplusplus
}
#endif

#endif /* LIVESCAN_IMAGE_H */
