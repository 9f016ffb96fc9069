// A native hid.dll for the HID road test, placed beside the host program and
// loaded ahead of Wine's own (WINEDLLOVERRIDES="hid=n,b").
//
// Wine's hid.dll cannot describe the test's device, a pseudo-terminal behind a
// registered HID interface: it fails HidD_GetAttributes on it. This one
// answers the six calls the library makes for such a handle, with the
// identifiers and report lengths of LIVESCAN_TEST_HID ("VID PID IN OUT", hex
// identifiers, decimal lengths), and hands every other handle to Wine's
// hid.dll, so that the system's own HID devices stay what they are.
#include <windows.h>

extern "C" {
#include <hidsdi.h>
}

#include <cstdio>

namespace {

struct Described {
    USHORT vendorId = 0x5A3C;
    USHORT productId = 0x1302;
    USHORT inputLength = 65;
    USHORT outputLength = 65;
};

// The preparsed data handed out for the test's device; never dereferenced.
char fakePreparsed[16] = "pty-hid";

Described Description() {
    Described d;
    char text[64] = {};
    const DWORD n = GetEnvironmentVariableA("LIVESCAN_TEST_HID", text, sizeof text);
    unsigned vid, pid, in, out;
    if (n > 0 && n < sizeof text && std::sscanf(text, "%x %x %u %u", &vid, &pid, &in, &out) == 4) {
        d.vendorId = static_cast<USHORT>(vid);
        d.productId = static_cast<USHORT>(pid);
        d.inputLength = static_cast<USHORT>(in);
        d.outputLength = static_cast<USHORT>(out);
    }
    return d;
}

// A pseudo-terminal opens as a serial port, whose timeouts can be read; a
// handle of Wine's HID driver refuses that.
bool IsTestDevice(HANDLE handle) {
    COMMTIMEOUTS timeouts;
    return GetCommTimeouts(handle, &timeouts) != 0;
}

FARPROC Builtin(const char* name) {
    static HMODULE wine = [] {
        char path[MAX_PATH];
        const UINT n = GetSystemDirectoryA(path, MAX_PATH - 9);
        if (n == 0 || n >= MAX_PATH - 9) return static_cast<HMODULE>(nullptr);
        lstrcatA(path, "\\hid.dll");
        return LoadLibraryA(path);
    }();
    return wine != nullptr ? GetProcAddress(wine, name) : nullptr;
}

template <typename Function>
Function BuiltinAs(const char* name) {
    return reinterpret_cast<Function>(reinterpret_cast<void*>(Builtin(name)));
}

}  // namespace

extern "C" {

void WINAPI ShimGetHidGuid(LPGUID guid) {
    static const GUID hid = {0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};
    if (guid != nullptr) *guid = hid;
}

BOOLEAN WINAPI ShimGetAttributes(HANDLE handle, PHIDD_ATTRIBUTES attributes) {
    if (!IsTestDevice(handle)) {
        auto forward = BuiltinAs<BOOLEAN(WINAPI*)(HANDLE, PHIDD_ATTRIBUTES)>("HidD_GetAttributes");
        return forward != nullptr && forward(handle, attributes);
    }
    if (attributes == nullptr || attributes->Size < sizeof(HIDD_ATTRIBUTES)) return FALSE;
    const Described d = Description();
    attributes->VendorID = d.vendorId;
    attributes->ProductID = d.productId;
    attributes->VersionNumber = 0x0100;
    return TRUE;
}

BOOLEAN WINAPI ShimSetNumInputBuffers(HANDLE handle, ULONG count) {
    if (IsTestDevice(handle)) return TRUE;
    auto forward = BuiltinAs<BOOLEAN(WINAPI*)(HANDLE, ULONG)>("HidD_SetNumInputBuffers");
    return forward != nullptr && forward(handle, count);
}

BOOLEAN WINAPI ShimGetPreparsedData(HANDLE handle, PHIDP_PREPARSED_DATA* preparsed) {
    if (!IsTestDevice(handle)) {
        auto forward = BuiltinAs<BOOLEAN(WINAPI*)(HANDLE, PHIDP_PREPARSED_DATA*)>("HidD_GetPreparsedData");
        return forward != nullptr && forward(handle, preparsed);
    }
    if (preparsed == nullptr) return FALSE;
    *preparsed = reinterpret_cast<PHIDP_PREPARSED_DATA>(fakePreparsed);
    return TRUE;
}

BOOLEAN WINAPI ShimFreePreparsedData(PHIDP_PREPARSED_DATA preparsed) {
    if (reinterpret_cast<char*>(preparsed) == fakePreparsed) return TRUE;
    auto forward = BuiltinAs<BOOLEAN(WINAPI*)(PHIDP_PREPARSED_DATA)>("HidD_FreePreparsedData");
    return forward != nullptr && forward(preparsed);
}

NTSTATUS WINAPI ShimGetCaps(PHIDP_PREPARSED_DATA preparsed, PHIDP_CAPS caps) {
    if (reinterpret_cast<char*>(preparsed) != fakePreparsed) {
        auto forward = BuiltinAs<NTSTATUS(WINAPI*)(PHIDP_PREPARSED_DATA, PHIDP_CAPS)>("HidP_GetCaps");
        return forward != nullptr ? forward(preparsed, caps) : HIDP_STATUS_INVALID_PREPARSED_DATA;
    }
    if (caps == nullptr) return HIDP_STATUS_INVALID_PREPARSED_DATA;
    ZeroMemory(caps, sizeof *caps);
    const Described d = Description();
    caps->Usage = 1;
    caps->UsagePage = 0xFF00;
    caps->InputReportByteLength = d.inputLength;
    caps->OutputReportByteLength = d.outputLength;
    return HIDP_STATUS_SUCCESS;
}

}  // extern "C"
