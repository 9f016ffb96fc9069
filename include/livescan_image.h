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

#ifdef __cplusplus
}
#endif

#endif /* LIVESCAN_IMAGE_H */
