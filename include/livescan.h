/*
 * livescan.h - the live-scan fingerprint capture interface.
 *
 * 24 functions, exported by livescan.dll under their plain names with
 * ordinals 1 to 24: stdcall in the 32-bit DLL, the one x64 convention in the
 * 64-bit DLL. Every parameter and result is an int (32 bits in both) or a
 * pointer (32 or 64 bits, as the process is). Images are 256 x 360 pixels,
 * one byte of grey per pixel (0 black, 255 white), 500 dpi, row 0 at the
 * top; the BMP form is 93238 bytes.
 *
 * Texts (LIVESCAN_GetErrorInfo, LIVESCAN_GetDesc) come back as UTF-16LE in
 * the caller's byte buffer: at most 54 bytes for an error text, 77 bytes for
 * the description.
 */
#ifndef LIVESCAN_H
#define LIVESCAN_H

#if defined(_WIN32) && !defined(_WIN64)
#define LIVESCAN_API __stdcall
#else
#define LIVESCAN_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Return codes. */
#define LIVESCAN_SUCCESS       1
#define LIVESCAN_NO_SETUP      0    /* LIVESCAN_IsSupportSetup */
#define LIVESCAN_ERR_PARAMETER (-1) /* bad argument */
#define LIVESCAN_ERR_MEMORY    (-2) /* out of memory (text only) */
#define LIVESCAN_ERR_NOT_IMPL  (-3) /* not implemented */
#define LIVESCAN_ERR_NO_DEVICE (-4) /* device absent or lost */
#define LIVESCAN_ERR_NOT_INIT  (-5) /* device not initialised (text only) */
#define LIVESCAN_ERR_BAD_ERRNO (-6) /* unsupported error number */
#define LIVESCAN_ERR_OTHER     (-9) /* other error */
/* -10 to -100 are reserved for the system. */

#define LIVESCAN_IMAGE_WIDTH      256
#define LIVESCAN_IMAGE_HEIGHT     360
#define LIVESCAN_IMAGE_BYTES      92160
#define LIVESCAN_BMP_BYTES        93238
#define LIVESCAN_SERIAL_BYTES     64
#define LIVESCAN_DESC_BYTES       77
#define LIVESCAN_ERROR_TEXT_BYTES 54
#define LIVESCAN_VERSION          4002

int LIVESCAN_API LIVESCAN_Init(void);                                                             /* @1 */
int LIVESCAN_API LIVESCAN_Close(void);                                                            /* @2 */
int LIVESCAN_API LIVESCAN_GetChannelCount(void);                                                  /* @3 */
int LIVESCAN_API LIVESCAN_SetBright(int channel, int brightness);                                 /* @4 */
int LIVESCAN_API LIVESCAN_SetContrast(int channel, int contrast);                                 /* @5 */
int LIVESCAN_API LIVESCAN_GetBright(int channel, int* brightness);                                /* @6 */
int LIVESCAN_API LIVESCAN_GetContrast(int channel, int* contrast);                                /* @7 */
int LIVESCAN_API LIVESCAN_GetMaxImageSize(int channel, int* width, int* height);                  /* @8 */
int LIVESCAN_API LIVESCAN_GetCaptWindow(int channel, int* x, int* y, int* width, int* height);    /* @9 */
int LIVESCAN_API LIVESCAN_SetCaptWindow(int channel, int x, int y, int width, int height);        /* @10 */
int LIVESCAN_API LIVESCAN_Setup(void);                                                            /* @11 */
int LIVESCAN_API LIVESCAN_BeginCapture(int channel);                                              /* @12 */
int LIVESCAN_API LIVESCAN_GetFPRawData(int channel, unsigned char* image);                        /* @13 */
int LIVESCAN_API LIVESCAN_GetFPBmpData(int channel, unsigned char* bmp);                          /* @14 */
int LIVESCAN_API LIVESCAN_EndCapture(int channel);                                                /* @15 */
int LIVESCAN_API LIVESCAN_IsSupportSetup(void);                                                   /* @16 */
int LIVESCAN_API LIVESCAN_GetVersion(void);                                                       /* @17 */
int LIVESCAN_API LIVESCAN_GetDesc(char* description);                                             /* @18 */
int LIVESCAN_API LIVESCAN_GetErrorInfo(int error, char* text);                                    /* @19 */
int LIVESCAN_API LIVESCAN_SetBufferEmpty(unsigned char* buffer, int size);                        /* @20 */
int LIVESCAN_API LIVESCAN_GetDeviceSerialNumber(int channel, unsigned char* serial);              /* @21 */
int LIVESCAN_API LIVESCAN_SetBeep(int channel, int beepType);                                     /* @22 */
int LIVESCAN_API LIVESCAN_CheckFinger(int channel, int* state);                                   /* @23 */
int LIVESCAN_API LIVESCAN_RawToBmp(const unsigned char* image, unsigned char* bmp, int* bmpSize); /* @24 */

#ifdef __cplusplus
}
#endif

#endif /* LIVESCAN_H */
