/*
 * readers_example.c - the extended interface (livescan_ex.h) in a few lines:
 * lists the readers, opens the first free one, shows thirty preview frames
 * with their quality, then waits for a finger and writes the first frame
 * whose quality reaches 60 on three frames in a row (or the best one after
 * 15 s) as a PGM image:
 *
 *   readers_example [FILE]      (default finger.pgm)
 *
 * It calls the functions by name, bound through the import library (or,
 * on Linux, -llivescan); it exits 0 when the image was written.
 */
#include <stdio.h>

#include "livescan_ex.h"

static const char* Text(int result) {
    static char text[160];
    LSX_ResultText(result, LSX_LANGUAGE_ENGLISH, text, (int)sizeof text);
    return text;
}

static int LSX_API Shown(void* context, const LSX_FrameInfo* frame, const unsigned char* image) {
    int* frames = (int*)context;
    (void)image;
    printf("frame %d: quality %d, %d frames dropped\n", frame->number, frame->quality, frame->dropped);
    return ++*frames < 30 ? LSX_CONTINUE : LSX_STOP;
}

int main(int argc, char** argv) {
    const char* path = argc > 1 ? argv[1] : "finger.pgm";
    LSX_ReaderInfo infos[8];
    int count = 0, frames = 0, result, i;
    LSX_Reader reader = NULL;
    LSX_FrameInfo frame;
    static unsigned char image[LSX_IMAGE_BYTES];
    FILE* file;

    result = LSX_ListReaders(infos, 8, &count, 10000, NULL);
    for (i = 0; i < count && i < 8; ++i) {
        printf("%s: %s, %s, %d x %d at %d ppi\n", infos[i].id, infos[i].form == LSX_FORM_HID ? "HID" : "mass storage",
               infos[i].model, infos[i].sensorWidth, infos[i].sensorHeight, infos[i].sensorPpi);
    }
    result = LSX_OpenReader(NULL, &reader, 10000, NULL);
    if (result != LSX_OK) {
        printf("LSX_OpenReader: %s\n", Text(result));
        return 1;
    }
    /* The stream's frames come on its own thread until Shown says stop. */
    if (LSX_StartPreview(reader, Shown, &frames) == LSX_OK) {
        while (frames < 30 && LSX_Capture(reader, image, 5000, NULL, NULL) == LSX_OK) {
        }
        LSX_StopPreview(reader, 2000);
    }
    result = LSX_AutoCapture(reader, 60, 3, 15000, NULL, image, &frame);
    LSX_CloseReader(reader);
    if (result != LSX_OK) {
        printf("LSX_AutoCapture: %s\n", Text(result));
        return 1;
    }
    printf("took frame %d: quality %d (%s)\n", frame.number, frame.quality,
           frame.reason == LSX_REASON_QUALITY ? "the score held" : "the best at the deadline");
    file = fopen(path, "wb");
    if (file == NULL) return 1;
    fprintf(file, "P5\n%d %d\n255\n", LSX_IMAGE_WIDTH, LSX_IMAGE_HEIGHT);
    fwrite(image, 1, LSX_IMAGE_BYTES, file);
    fclose(file);
    printf("wrote %s\n", path);
    return 0;
}
