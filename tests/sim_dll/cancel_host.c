/*
 * cancel_host.c - a host that cancels its own capturing thread
 * (pthread_cancel) in the middle of a capture, on a simulated-device build
 * whose transfers take their bus time, as often as asked.
 *
 *   cancel_host --library PATH CYCLES
 *
 * Each cycle a thread starts a capture and is cancelled 50 to 250 ms into it;
 * the host then beeps on its own thread, which must work. After the cycles
 * it captures once more. Prints what became of each; exits 0 when every
 * thread ended cancelled and every call after it succeeded.
 */
#include <dlfcn.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "livescan.h"

static int (*Init)(void);
static int (*Close)(void);
static int (*Capture)(int, unsigned char*);
static int (*Beep)(int, int);
static unsigned char image[LIVESCAN_BMP_BYTES];

static void* Find(void* library, const char* name) {
    void* function = dlsym(library, name);
    if (function == NULL) fprintf(stderr, "no %s\n", name);
    return function;
}

static void* Capturing(void* unused) {
    (void)unused;
    Capture(0, image);
    return NULL;
}

static long Milliseconds(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000L + now.tv_nsec / 1000000L;
}

int main(int argc, char** argv) {
    void* library;
    int cycles, cycle, cancelled = 0, beeps = 0;
    long start;
    if (argc != 4 || strcmp(argv[1], "--library") != 0) {
        fprintf(stderr, "usage: cancel_host --library PATH CYCLES\n");
        return 2;
    }
    cycles = atoi(argv[3]);
    library = dlopen(argv[2], RTLD_NOW | RTLD_LOCAL);
    if (library == NULL) {
        fprintf(stderr, "%s\n", dlerror());
        return 2;
    }
    *(void**)&Init = Find(library, "LIVESCAN_Init");
    *(void**)&Close = Find(library, "LIVESCAN_Close");
    *(void**)&Capture = Find(library, "LIVESCAN_GetFPBmpData");
    *(void**)&Beep = Find(library, "LIVESCAN_SetBeep");
    if (Init == NULL || Close == NULL || Capture == NULL || Beep == NULL) return 2;
    if (Init() != 1) {
        fprintf(stderr, "Init failed\n");
        return 1;
    }
    srand(7);
    start = Milliseconds();
    for (cycle = 0; cycle < cycles; ++cycle) {
        pthread_t thread;
        void* result = NULL;
        if (pthread_create(&thread, NULL, Capturing, NULL) != 0) return 2;
        usleep((useconds_t)(50 + rand() % 200) * 1000u);
        pthread_cancel(thread);
        pthread_join(thread, &result);
        if (result == PTHREAD_CANCELED) ++cancelled;
        if (Beep(0, 1) == 1) ++beeps;
    }
    printf("%d of %d captures cancelled, %d beeps after them, in %ld ms\n", cancelled, cycles, beeps,
           Milliseconds() - start);
    printf("capture after them: %d\n", Capture(0, image));
    printf("close: %d\n", Close());
    return cancelled == cycles && beeps == cycles ? 0 : 1;
}
