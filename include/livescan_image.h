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
 * 0 and LSI_QUALITY_NO_FINGER. About 2 ms for a 256 x 360 image, in
 * working memory of a few bytes a pixel (about 100 MB at 4096 x 4096, half
 * a second); the same score and flags on every processor.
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
/* ---- Codecs and standard records ------------------------------------- */
/* Each prototype stays on one line, as the import libraries are written from
 * them. */
/* clang-format off */

/* Encoded forms LSI_DecodeImage recognises and reports. */
#define LSI_FORMAT_BMP 1 /* 8-bit grey BMP, as the capture interface writes */
#define LSI_FORMAT_PNG 2 /* PNG, 8-bit grey */
#define LSI_FORMAT_JP2 3 /* JPEG 2000 file (JP2) */
#define LSI_FORMAT_J2K 4 /* JPEG 2000 codestream */
#define LSI_FORMAT_WSQ 5 /* FBI WSQ */

/* PNG: 8-bit grey with the image's resolution in its pHYs chunk (500 ppi is
 * 19685 pixels per metre). Decoding takes any PNG libpng reads, turned into
 * 8-bit grey (colour by luminance; alpha ignored); ppi is from pHYs, or 0
 * when the file gives none. */
int LSI_API LSI_EncodePng(const LSI_Image* image, unsigned char** data, int* size); /* @30 */
int LSI_API LSI_DecodePng(const unsigned char* data, int size, LSI_Image* image); /* @31 */

/* JPEG 2000. `codestream` 0 writes a JP2 file (with the resolution in its
 * capture-resolution box), 1 a bare codestream (the form inside records).
 * `ratio` 0 is lossless (reversible 5/3 wavelet); 2 to 200 is lossy at about
 * that compression ratio (irreversible 9/7). Decoding takes either form; ppi
 * is from the JP2's resolution box, or 0 for a codestream. */
int LSI_API LSI_EncodeJpeg2000(const LSI_Image* image, int codestream, int ratio, unsigned char** data, int* size); /* @32 */
int LSI_API LSI_DecodeJpeg2000(const unsigned char* data, int size, LSI_Image* image); /* @33 */

/* WSQ (FBI Wavelet Scalar Quantization, version 3.1 of its description):
 * `bitrate` in hundredths of a bit per pixel, 10 to 800; 0 is the default,
 * LSI_WSQ_BITRATE (0.75, for 500 ppi; 2.25 is the other common choice). The
 * encoder writes NIST's "NIST_COM" comment (size, depth, ppi, rate) and,
 * when `comment` is not null, a second comment with that text. Both sides of
 * the image at least 32 pixels. The same image and rate give the same bytes
 * on every system. Not a certified implementation. */
#define LSI_WSQ_BITRATE 75
int LSI_API LSI_EncodeWsq(const LSI_Image* image, int bitrate, const char* comment, unsigned char** data, int* size); /* @34 */
int LSI_API LSI_DecodeWsq(const unsigned char* data, int size, LSI_Image* image); /* @35 */

/* Decodes BMP, PNG, JPEG 2000 (either form) or WSQ, recognised by their
 * first bytes; `format` (may be null) receives LSI_FORMAT_*. */
int LSI_API LSI_DecodeImage(const unsigned char* data, int size, LSI_Image* image, int* format); /* @36 */

/* Image compression inside the records. */
#define LSI_COMPRESSION_RAW            0 /* uncompressed */
#define LSI_COMPRESSION_PNG            1
#define LSI_COMPRESSION_JPEG2000       2 /* lossless */
#define LSI_COMPRESSION_WSQ            3
#define LSI_COMPRESSION_JPEG2000_LOSSY 4

/* A quality score not given (ISO/IEC 19794-4:2011 writes no quality block,
 * ANSI/NIST-ITL no FQM entry, the 2005 edition 254, "not computed"). */
#define LSI_QUALITY_NONE (-1)
/* The identifiers written with a quality score when a view names none:
 * placeholders until this library's quality algorithm has a vendor ID
 * registered; a caller with registered identifiers sets its own. */
#define LSI_QUALITY_VENDOR_PLACEHOLDER    0xFFFF
#define LSI_QUALITY_ALGORITHM_PLACEHOLDER 0x0001

/* One finger image in a record, with what the records say of it. Zero is a
 * sensible value for every field but `quality` (LSI_QUALITY_NONE). */
typedef struct LSI_FingerView {
    LSI_Image image;      /* 8-bit grey; ppi becomes the record's resolution */
    int position;         /* finger position: 0 unknown, 1 right thumb .. 10 left little */
    int impression;       /* impression type: 0 live-scan plain */
    int viewNumber;       /* 2005: view number; 2011: representation number; 0: counted */
    int quality;          /* 0 to 100, or LSI_QUALITY_NONE */
    int qualityVendor;    /* the score's algorithm vendor ID; 0: the placeholder */
    int qualityAlgorithm; /* the score's algorithm ID; 0: the placeholder */
    /* The capture's date and time, UTC (2011 edition and ANSI/NIST-ITL); a
     * year of 0 means not given. */
    int year, month, day, hour, minute, second, millisecond;
    int deviceTechnology; /* 2011: capture device technology ID (0 unknown) */
    int deviceVendor;     /* 2011: capture device vendor ID */
    int deviceType;       /* 2011: capture device type ID */
} LSI_FingerView;

/* An ISO/IEC 19794-4 finger image record. */
typedef struct LSI_IsoRecord {
    int edition;          /* 2005 (FIR 010) or 2011 (FIR 020) */
    int compression;      /* LSI_COMPRESSION_* of every view */
    int rate;             /* WSQ: hundredths of a bit per pixel (0: LSI_WSQ_BITRATE);
                           * lossy JPEG 2000: compression ratio (0: 15) */
    int captureDeviceId;  /* 2005: capture device ID */
    int acquisitionLevel; /* 2005: image acquisition level (0: 31, 500 ppi) */
    int viewCount;        /* 1 to 255 */
    LSI_FingerView* views;
} LSI_IsoRecord;

/* Writes a record of either edition. */
int LSI_API LSI_WriteIsoRecord(const LSI_IsoRecord* record, unsigned char** data, int* size); /* @40 */
/* Reads a record of either edition, its images decoded; a malformed record
 * is refused with LSI_ERR_MALFORMED and the reason in LSI_LastErrorDetail.
 * The record is freed with LSI_FreeIsoRecord. */
int LSI_API LSI_ReadIsoRecord(const unsigned char* data, int size, LSI_IsoRecord** record); /* @41 */
void LSI_API LSI_FreeIsoRecord(LSI_IsoRecord* record); /* @42 */

/* An ANSI/NIST-ITL 1-2011 transaction: a Type-1 record and one Type-14
 * record per finger. Texts are NUL-terminated; empty ones take the noted
 * default. */
typedef struct LSI_NistTransaction {
    char transactionType[16];   /* 1.004 TOT (empty: "CAR") */
    char date[9];               /* 1.005 DAT, YYYYMMDD (empty: the first view's capture date, else today, UTC) */
    char destinationAgency[36]; /* 1.007 DAI */
    char originatingAgency[36]; /* 1.008 ORI */
    char controlNumber[41];     /* 1.009 TCN */
    char sourceAgency[36];      /* 14.004 SRC (empty: the originating agency) */
    int compression;            /* LSI_COMPRESSION_*: CGA NONE, PNG, JP2L, WSQ20, JP2 */
    int rate;                   /* as in LSI_IsoRecord */
    int fingerCount;            /* 1 to 99 */
    LSI_FingerView* fingers;    /* impression, position, quality, capture date per Type-14 */
} LSI_NistTransaction;

int LSI_API LSI_WriteNistTransaction(const LSI_NistTransaction* transaction, unsigned char** data, int* size); /* @43 */
/* Reads the Type-1 record and every Type-14 record; other record types are
 * refused as unsupported. Freed with LSI_FreeNistTransaction. */
int LSI_API LSI_ReadNistTransaction(const unsigned char* data, int size, LSI_NistTransaction** transaction); /* @44 */
void LSI_API LSI_FreeNistTransaction(LSI_NistTransaction* transaction); /* @45 */

/* clang-format on */

#ifdef __cplusplus
}
#endif

#endif /* LIVESCAN_IMAGE_H */
