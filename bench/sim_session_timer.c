/*
 * sim_session_timer.c - times a host's first session with a simulated-device
 * build of the library, as an integrator's program meets it: loading the
 * library, LIVESCAN_Init, each capture (LIVESCAN_GetFPRawData) and
 * LIVESCAN_Close, in milliseconds of the system's own clock.
 *
 *   sim_session_timer --dll PATH [CAPTURES]        (Windows: sim/livescan.dll)
 *   sim_session_timer --library PATH [CAPTURES]    (Linux: liblivescan-sim.so.1)
 *
 * The device is the one LIVESCAN_SIM or a livescan-sim.txt describes, and
 * its finger's cache is where LIVESCAN_SIM_CACHE and the user's cache
 * folder put it: run it with an empty cache for a cold start. CAPTURES is
 * 3 unless given (1 to 100). Plain C and the system's loader only, so that
 * it runs under Wine as it does natively.
 */
#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <time.h>
#endif

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "livescan.h"

typedef int(LIVESCAN_API* Plain)(void);
typedef int(LIVESCAN_API* Capture)(int channel, unsigned char* image);

#ifdef _WIN32
#define LIBRARY_OPTION "--dll"
static HMODULE library;
static int Load(const char* path) {
    library = LoadLibraryA(path);
    return library != NULL;
}
static void* Find(const char* name) {
    return (void*)GetProcAddress(library, name);
}
static double Now(void) {
    LARGE_INTEGER count, frequency;
    QueryPerformanceCounter(&count);
    QueryPerformanceFrequency(&frequency);
    return (double)count.QuadPart * 1000.0 / (double)frequency.QuadPart;
}
#else
#define LIBRARY_OPTION "--library"
static void* library;
static int Load(const char* path) {
    library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    return library != NULL;
}
static void* Find(const char* name) {
    return dlsym(library, name);
}
static double Now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec * 1000.0 + (double)t.tv_nsec / 1e6;
}
#endif

int main(int argc, char** argv) {
    static unsigned char image[LIVESCAN_IMAGE_BYTES];
    Plain init, close;
    Capture capture;
    double start;
    int captures = 3, i, rc;
    if (argc < 3 || argc > 4 || strcmp(argv[1], LIBRARY_OPTION) != 0 ||
        (argc == 4 && ((captures = atoi(argv[3])) < 1 || captures > 100))) {
        fprintf(stderr, "usage: sim_session_timer " LIBRARY_OPTION " PATH [CAPTURES]\n");
        return 2;
    }
    start = Now();
    if (!Load(argv[2])) {
        fprintf(stderr, "cannot load %s\n", argv[2]);
        return 1;
    }
    printf("load: %.2f ms\n", Now() - start);
    *(void**)&init = Find("LIVESCAN_Init");
    *(void**)&close = Find("LIVESCAN_Close");
    *(void**)&capture = Find("LIVESCAN_GetFPRawData");
    if (init == NULL || close == NULL || capture == NULL) {
        fprintf(stderr, "%s lacks the capture interface\n", argv[2]);
        return 1;
    }
    start = Now();
    rc = init();
    printf("Init: %.2f ms (%d)\n", Now() - start, rc);
    if (rc != LIVESCAN_SUCCESS) return 1;
    for (i = 1; i <= captures; ++i) {
        start = Now();
        rc = capture(0, image);
        printf("capture %d: %.2f ms (%d)\n", i, Now() - start, rc);
        if (rc != LIVESCAN_SUCCESS) return 1;
    }
    start = Now();
    rc = close();
    printf("Close: %.2f ms (%d)\n", Now() - start, rc);
    fflush(stdout);
    return 0;
}
