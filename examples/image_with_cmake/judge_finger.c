/*
 * judge_finger.c - the image library on a fingerprint image file: its
 * quality in words, then an ISO/IEC 19794-4:2011 finger image record of it
 * (the image as lossless JPEG 2000, the score in the record's quality
 * block), written to a file and read back:
 *
 *   judge_finger IMAGE [RECORD]     (default finger.fir)
 *
 * IMAGE is a BMP, PNG, JPEG 2000 or WSQ file. The program exits 0 when the
 * record was written and read back.
 */
#include <stdio.h>
#include <stdlib.h>

#include "livescan_image.h"

/* Says which call failed, with the library's reason. */
static int Failed(const char* call, int status) {
    printf("%s: %s (%s)\n", call, LSI_StatusText(status), LSI_LastErrorDetail());
    return 1;
}

/* The whole file, in memory from malloc; NULL when it cannot be read. */
static unsigned char* ReadFile(const char* path, int* size) {
    FILE* file = fopen(path, "rb");
    unsigned char* data = NULL;
    long length;
    if (file == NULL) return NULL;
    if (fseek(file, 0, SEEK_END) == 0 && (length = ftell(file)) > 0 && length < 64L * 1024 * 1024 &&
        fseek(file, 0, SEEK_SET) == 0 && (data = malloc((size_t)length)) != NULL) {
        if (fread(data, 1, (size_t)length, file) == (size_t)length) {
            *size = (int)length;
        } else {
            free(data);
            data = NULL;
        }
    }
    fclose(file);
    return data;
}

int main(int argc, char** argv) {
    const char* recordPath = argc > 2 ? argv[2] : "finger.fir";
    LSI_Image image = {0};
    LSI_Quality quality = {0};
    LSI_FingerView view = {0};
    LSI_IsoRecord record = {0};
    LSI_IsoRecord* readBack = NULL;
    unsigned char *file, *encoded = NULL;
    char text[128];
    int size = 0, format = 0, status;
    FILE* out;

    if (argc < 2) {
        printf("usage: judge_finger IMAGE [RECORD]\n");
        return 2;
    }
    file = ReadFile(argv[1], &size);
    if (file == NULL) {
        printf("cannot read %s\n", argv[1]);
        return 1;
    }
    /* BMP, PNG, JPEG 2000 or WSQ, told apart by their first bytes. */
    status = LSI_DecodeImage(file, size, &image, &format);
    free(file);
    if (status != LSI_OK) return Failed("LSI_DecodeImage", status);
    if (image.ppi == 0) image.ppi = 500; /* a file that names no resolution: the capture's */

    /* The score, 0 to 100, and what to tell the person at the sensor. */
    quality.size = sizeof quality;
    status = LSI_MeasureQuality(&image, &quality, NULL, 0);
    if (status != LSI_OK) return Failed("LSI_MeasureQuality", status);
    LSI_QualityText(&quality, text, sizeof text);
    printf("%s: %s\n", argv[1], text);

    /* One finger view; zero is a sensible value for the fields not set. */
    view.image = image;
    view.quality = quality.score;
    record.edition = 2011;
    record.compression = LSI_COMPRESSION_JPEG2000;
    record.viewCount = 1;
    record.views = &view;
    status = LSI_WriteIsoRecord(&record, &encoded, &size);
    LSI_FreeImage(&image);
    if (status != LSI_OK) return Failed("LSI_WriteIsoRecord", status);
    out = fopen(recordPath, "wb");
    if (out == NULL || fwrite(encoded, 1, (size_t)size, out) != (size_t)size || fclose(out) != 0) {
        printf("cannot write %s\n", recordPath);
        LSI_Free(encoded);
        return 1;
    }

    /* Read back, its image decoded: what a receiving system sees. */
    status = LSI_ReadIsoRecord(encoded, size, &readBack);
    LSI_Free(encoded);
    if (status != LSI_OK) return Failed("LSI_ReadIsoRecord", status);
    printf("wrote %s (%d bytes): ISO/IEC 19794-4:%d, %d view of %d x %d at %d ppi, quality %d\n", recordPath, size,
           readBack->edition, readBack->viewCount, readBack->views[0].image.width, readBack->views[0].image.height,
           readBack->views[0].image.ppi, readBack->views[0].quality);
    LSI_FreeIsoRecord(readBack);
    return 0;
}
