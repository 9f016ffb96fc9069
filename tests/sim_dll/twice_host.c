/*
 * twice_host.c - opens a simulated-device build of the library twice, as a
 * host that retries Init.
 *
 *   twice_host --dll PATH        (Windows: a livescan.dll)
 *   twice_host --library PATH    (Linux: a liblivescan shared object)
 *
 * Prints each Init's result; the simulated-device build says what is wrong
 * with its configuration once, not at every Init.
 */
#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <stdio.h>
#include <string.h>

#include "livescan.h"

typedef int(LIVESCAN_API* Function)(void);

#ifdef _WIN32
#define LIBRARY_OPTION "--dll"
static Function Find(const char* path, const char* name) {
    static HMODULE dll;
    if (dll == NULL) dll = LoadLibraryA(path);
    return dll == NULL ? NULL : (Function)(void*)GetProcAddress(dll, name);
}
#else
#define LIBRARY_OPTION "--library"
static Function Find(const char* path, const char* name) {
    static void* library;
    Function function;
    if (library == NULL) library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (library == NULL) return NULL;
    *(void**)&function = dlsym(library, name);
    return function;
}
#endif

int main(int argc, char** argv) {
    Function init, close;
    if (argc != 3 || strcmp(argv[1], LIBRARY_OPTION) != 0) {
        fprintf(stderr, "usage: twice_host " LIBRARY_OPTION " PATH\n");
        return 2;
    }
    init = Find(argv[2], "LIVESCAN_Init");
    close = Find(argv[2], "LIVESCAN_Close");
    if (init == NULL || close == NULL) {
        fprintf(stderr, "cannot load %s\n", argv[2]);
        return 1;
    }
    printf("first Init: %d\n", init());
    printf("second Init: %d\n", init());
    printf("Close: %d\n", close());
    fflush(stdout);
    return 0;
}
