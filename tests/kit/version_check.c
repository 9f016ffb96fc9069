/*
 * version_check.c - reads a Windows binary's version resource back through
 * the system's version API, as Explorer's Details page does, and holds it
 * against what the build wrote into it.
 *
 *   version_check FILE VERSION ORIGINAL-NAME PRODUCT DESCRIPTION
 *
 * VERSION is "major.minor.patch": the fixed part's file and product versions
 * must be major.minor.patch.0 and the texts FileVersion and ProductVersion
 * the same three numbers. Prints what it read; exits 0 when all of it matches.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

static int failures;

/* A text value of the resource's first translation, as UTF-8. */
static void text_value(const void* block, const WCHAR* translation, const char* name, char* out, int size) {
    WCHAR path[128];
    WCHAR* value = NULL;
    UINT units = 0;
    out[0] = 0;
    _snwprintf(path, 128, L"\\StringFileInfo\\%ls\\%hs", translation, name);
    path[127] = 0;
    if (VerQueryValueW(block, path, (void**)&value, &units) && value != NULL)
        WideCharToMultiByte(CP_UTF8, 0, value, -1, out, size, NULL, NULL);
}

static void expect_text(const char* name, const char* got, const char* want) {
    printf("%s: %s\n", name, got);
    if (strcmp(got, want) != 0) {
        printf("  expected: %s\n", want);
        ++failures;
    }
}

int main(int argc, char** argv) {
    if (argc != 6) {
        fprintf(stderr, "usage: version_check FILE VERSION ORIGINAL-NAME PRODUCT DESCRIPTION\n");
        return 2;
    }
    const char* file = argv[1];
    unsigned major = 0, minor = 0, patch = 0;
    /* Each part is one 16-bit half of the fixed part's version words. */
    if (sscanf(argv[2], "%u.%u.%u", &major, &minor, &patch) != 3 || major > 0xFFFF || minor > 0xFFFF ||
        patch > 0xFFFF) {
        fprintf(stderr, "version_check: '%s' is not major.minor.patch\n", argv[2]);
        return 2;
    }
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeA(file, &ignored);
    if (size == 0) {
        printf("%s: no version resource (error %lu)\n", file, GetLastError());
        return 1;
    }
    void* block = malloc(size);
    if (block == NULL || !GetFileVersionInfoA(file, 0, size, block)) {
        printf("%s: the version resource cannot be read (error %lu)\n", file, GetLastError());
        return 1;
    }

    VS_FIXEDFILEINFO* fixed = NULL;
    UINT length = 0;
    if (!VerQueryValueW(block, L"\\", (void**)&fixed, &length) || fixed == NULL || length < sizeof *fixed ||
        fixed->dwSignature != 0xFEEF04BD) {
        printf("%s: no fixed version information\n", file);
        return 1;
    }
    const DWORD wantMs = major << 16 | minor, wantLs = patch << 16;
    printf("file version %u.%u.%u.%u, product version %u.%u.%u.%u, type %lu\n", HIWORD(fixed->dwFileVersionMS),
           LOWORD(fixed->dwFileVersionMS), HIWORD(fixed->dwFileVersionLS), LOWORD(fixed->dwFileVersionLS),
           HIWORD(fixed->dwProductVersionMS), LOWORD(fixed->dwProductVersionMS), HIWORD(fixed->dwProductVersionLS),
           LOWORD(fixed->dwProductVersionLS), fixed->dwFileType);
    if (fixed->dwFileVersionMS != wantMs || fixed->dwFileVersionLS != wantLs || fixed->dwProductVersionMS != wantMs ||
        fixed->dwProductVersionLS != wantLs) {
        printf("  expected %u.%u.%u.0 for both\n", major, minor, patch);
        ++failures;
    }
    const size_t nameLength = strlen(file);
    const DWORD wantType = nameLength > 4 && _stricmp(file + nameLength - 4, ".dll") == 0 ? VFT_DLL : VFT_APP;
    if (fixed->dwFileType != wantType) {
        printf("  expected type %lu\n", wantType);
        ++failures;
    }

    struct {
        WORD language, codePage;
    }* translations = NULL;
    if (!VerQueryValueW(block, L"\\VarFileInfo\\Translation", (void**)&translations, &length) || length < 4) {
        printf("no translation table\n");
        return 1;
    }
    WCHAR translation[9];
    _snwprintf(translation, 9, L"%04x%04x", translations[0].language, translations[0].codePage);
    translation[8] = 0;
    printf("translation %ls\n", translation);

    char value[256];
    char version[32];
    snprintf(version, sizeof version, "%u.%u.%u", major, minor, patch);
    text_value(block, translation, "FileVersion", value, sizeof value);
    expect_text("FileVersion", value, version);
    text_value(block, translation, "ProductVersion", value, sizeof value);
    expect_text("ProductVersion", value, version);
    text_value(block, translation, "OriginalFilename", value, sizeof value);
    expect_text("OriginalFilename", value, argv[3]);
    text_value(block, translation, "ProductName", value, sizeof value);
    expect_text("ProductName", value, argv[4]);
    text_value(block, translation, "FileDescription", value, sizeof value);
    expect_text("FileDescription", value, argv[5]);
    free(block);
    return failures == 0 ? 0 : 1;
}
