/*
 * twice_host.c - opens a livescan.dll twice, as a host that retries Init.
 *
 *   twice_host --dll PATH
 *
 * Prints each Init's result; the simulated-device DLL says what is wrong
 * with its configuration once, not at every Init.
 */
#include <windows.h>

#include <stdio.h>
#include <string.h>

#include "livescan.h"

typedef int(LIVESCAN_API* Function)(void);

int main(int argc, char** argv) {
    HMODULE dll;
    Function init, close;
    if (argc != 3 || strcmp(argv[1], "--dll") != 0) {
        fprintf(stderr, "usage: twice_host --dll PATH\n");
        return 2;
    }
    dll = LoadLibraryA(argv[2]);
    if (dll == NULL) {
        fprintf(stderr, "cannot load %s\n", argv[2]);
        return 1;
    }
    init = (Function)(void*)GetProcAddress(dll, "LIVESCAN_Init");
    close = (Function)(void*)GetProcAddress(dll, "LIVESCAN_Close");
    if (init == NULL || close == NULL) return 1;
    printf("first Init: %d\n", init());
    printf("second Init: %d\n", init());
    printf("Close: %d\n", close());
    fflush(stdout);
    return 0;
}
