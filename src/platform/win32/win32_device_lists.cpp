#include <climits>
#include <cstddef>
#include <cstring>
#include <new>

#include "platform/win32/win32_api.h"
// The system header first: the device headers below rely on its types.
#include <cfgmgr32.h>
#include <setupapi.h>

#include "platform/win32/win32_device_ids.h"
#include "platform/win32/win32_hid_api.h"
#include "platform/win32/win32_lists.h"
#include "platform/win32/win32_platform.h"

namespace livescan::win32 {

namespace {

constexpr GUID kDiskInterface = {0x53F56307, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};
constexpr GUID kCdRomInterface = {0x53F56308, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};

// The size field of the ANSI detail record must name its fixed part exactly
// as the setup services of a process of this width lay it out, or they
// refuse the record: in a 32-bit process the DWORD and the first path
// character, packed (5); in a 64-bit one the same padded to the DWORD's
// alignment (8). The path starts at byte 4 in both.
constexpr DWORD kDetailFixedPart = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
static_assert(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath) == 4, "detail record");
#if defined(_WIN64)
static_assert(kDetailFixedPart == 8, "64-bit detail record");
#else
static_assert(kDetailFixedPart == 5, "32-bit detail record");
#endif

// The size query is made with the required size preset, as some setup
// implementations leave it untouched when they fail.
constexpr DWORD kPresetDetailSize = 4096;

constexpr char kNoDetail[] = "its interface detail record cannot be read";

// An enumeration needs its class again for every SetupDiEnumDeviceInterfaces.
struct InterfaceList {
    HDEVINFO set;
    GUID cls;
    InterfaceClass kind;
};

// The device instance identifier of the parent of `devInst` (for a storage
// interface, the USB device that carries it); empty when there is no parent
// or its identifier cannot be read.
std::string ParentId(Win32Platform& platform, DEVINST devInst) {
    DEVINST parent = 0;
    if (CM_Get_Parent(&parent, devInst, 0) != CR_SUCCESS) return {};
    ULONG size = 0;
    if (CM_Get_Device_ID_Size(&size, parent, 0) != CR_SUCCESS || size == 0 || size == ULONG_MAX) return {};
    const ULONG bufferSize = size + 1;
    auto* buffer = static_cast<char*>(platform.Allocate(bufferSize));
    if (buffer == nullptr) return {};
    std::memset(buffer, 0, bufferSize);
    std::string id;
    if (CM_Get_Device_IDA(parent, buffer, bufferSize, 0) == CR_SUCCESS) {
        try {
            id.assign(buffer, strnlen(buffer, bufferSize));
        } catch (...) {
            id.clear();
        }
    }
    platform.Release(buffer);
    return id;
}

}  // namespace

bool InterfaceGuid(InterfaceClass cls, GUID& guid) {
    switch (cls) {
    case InterfaceClass::Disk: guid = kDiskInterface; return true;
    case InterfaceClass::CdRom: guid = kCdRomInterface; return true;
    case InterfaceClass::Hid: HidD_GetHidGuid(&guid); return true;
    default: return false;
    }
}

void* Win32Platform::OpenInterfaceList(InterfaceClass cls) {
    GUID guid;
    if (!InterfaceGuid(cls, guid)) return nullptr;
    HDEVINFO set = SetupDiGetClassDevsA(&guid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) return nullptr;
    auto* list = new (std::nothrow) InterfaceList{set, guid, cls};
    if (list == nullptr) SetupDiDestroyDeviceInfoList(set);
    return list;
}

ListStep Win32Platform::ListInterface(void* handle, std::uint32_t index, InterfaceEntry& entry) {
    auto* list = static_cast<InterfaceList*>(handle);
    if (list == nullptr) return ListStep::End;

    SP_DEVICE_INTERFACE_DATA iface{};
    iface.cbSize = sizeof(iface);
    if (!SetupDiEnumDeviceInterfaces(list->set, nullptr, &list->cls, index, &iface)) return ListStep::End;

    const auto skip = [&] {
        entry = InterfaceEntry{};
        entry.kind = list->kind;
        entry.noNode = kNoDetail;
        return ListStep::Skip;
    };
    DWORD required = kPresetDetailSize;
    if (!SetupDiGetDeviceInterfaceDetailA(list->set, &iface, nullptr, 0, &required, nullptr) &&
        GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
        return skip();
    }
    // One spare byte so that the path is terminated whatever the record holds.
    if (required < kDetailFixedPart || required == MAXDWORD) return skip();
    const DWORD bufferSize = required + 1;
    void* buffer = Allocate(bufferSize);
    if (buffer == nullptr) return ListStep::ClassDone;
    std::memset(buffer, 0, bufferSize);

    auto* detail = static_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(buffer);
    detail->cbSize = kDetailFixedPart;
    SP_DEVINFO_DATA info{};
    info.cbSize = sizeof(info);
    if (!SetupDiGetDeviceInterfaceDetailA(list->set, &iface, detail, bufferSize, nullptr, &info)) {
        Release(buffer);
        return skip();
    }

    ListStep step = ListStep::Found;
    try {
        const std::size_t room = bufferSize - offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath);
        const char* path = detail->DevicePath;
        entry = InterfaceEntry{};
        entry.kind = list->kind;
        entry.node.assign(path, strnlen(path, room));
        // A storage interface's USB device is its parent; a HID interface
        // path names its own device.
        entry.usb = list->kind == InterfaceClass::Hid ? UsbIdentityOfHidPath(entry.node)
                                                      : UsbIdentityOfInstance(ParentId(*this, info.DevInst));
    } catch (...) {
        step = ListStep::ClassDone;  // no memory for the path
    }
    Release(buffer);
    return step;
}

void Win32Platform::CloseInterfaceList(void* handle) {
    auto* list = static_cast<InterfaceList*>(handle);
    if (list == nullptr) return;
    SetupDiDestroyDeviceInfoList(list->set);
    delete list;
}

}  // namespace livescan::win32
