/*
 * plain_output.h - what the C host programs print with, without a C
 * runtime: on Windows through the system's own functions (declared here, so
 * that a host also builds in MSVC's ABI with no runtime at all), elsewhere
 * through write(2). Each host counts its failed checks in `failures`.
 */
#ifndef LIVESCAN_TESTS_PLAIN_OUTPUT_H
#define LIVESCAN_TESTS_PLAIN_OUTPUT_H

#ifdef _WIN32
#if !defined(_WIN64)
#define SYSTEM_API __stdcall
#else
#define SYSTEM_API
#endif
__declspec(dllimport) void* SYSTEM_API GetStdHandle(unsigned long which);
__declspec(dllimport) int SYSTEM_API
    WriteFile(void* file, const void* bytes, unsigned long count, unsigned long* written, void* overlapped);
__declspec(dllimport) char* SYSTEM_API GetCommandLineA(void);
__declspec(dllimport) void SYSTEM_API ExitProcess(unsigned int code);
#else
#include <unistd.h>
#endif

static int failures;

static inline unsigned length(const char* s) {
    unsigned n = 0;
    while (s[n] != 0) ++n;
    return n;
}

static inline void put(const char* s) {
#ifdef _WIN32
    unsigned long written = 0;
    WriteFile(GetStdHandle((unsigned long)-11), s, length(s), &written, 0);
#else
    const long written = (long)write(1, s, length(s));
    (void)written;
#endif
}

static inline void put_int(int v) {
    char digits[12];
    int i = 11;
    unsigned u = v < 0 ? 0u - (unsigned)v : (unsigned)v;
    digits[i] = 0;
    do {
        digits[--i] = (char)('0' + u % 10);
        u /= 10;
    } while (u != 0);
    if (v < 0) digits[--i] = '-';
    put(digits + i);
}

static inline void check(const char* what, int holds) {
    if (holds) return;
    put("not so: ");
    put(what);
    put("\n");
    ++failures;
}

static inline int same_text(const char* a, const char* b) {
    while (*a != 0 && *a == *b) ++a, ++b;
    return *a == *b;
}

#endif /* LIVESCAN_TESTS_PLAIN_OUTPUT_H */
