#include "win32_gate.h"

#include <cstring>

#include "platform/win32/win32_api.h"
// The system header first: the device headers below rely on its types.
#include <cfgmgr32.h>
#include <setupapi.h>

#include "platform/win32/win32_device_ids.h"
#include "platform/win32/win32_scsi.h"

namespace livescan::proxy_service {

namespace {

constexpr GUID kDiskInterface = {0x53F56307, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};
constexpr GUID kCdRomInterface = {0x53F56308, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};

// A detail record or an identifier larger than this is not believed.
constexpr DWORD kLargestRecord = 65536;

class SystemDevice final : public GateDevice {
public:
    explicit SystemDevice(HANDLE handle) : handle_(handle) {}
    ~SystemDevice() override { CloseHandle(handle_); }

    bool Execute(const ScsiRequest& request, std::uint32_t& transferred) override {
        transferred = 0;
        win32::PassThroughBuffer in;
        win32::BuildPassThrough(request, in);
        win32::PassThroughBuffer out = in;
        DWORD returned = 0;
        // As on the library's direct link: a driver may report success and
        // leave an error behind, and only a clean last error counts.
        SetLastError(0);
        const BOOL ok =
            DeviceIoControl(handle_, win32::kPassThroughDirect, &in, sizeof in, &out, sizeof out, &returned, nullptr);
        const DWORD error = GetLastError();
        PassThroughReport report;
        // The status and the count are only believed from a record the
        // driver gave back whole.
        report.completed = ok != 0 && error == 0 && returned >= win32::kRecordBytes;
        report.scsiStatus = out.record.ScsiStatus;
        report.dataTransferLength = out.record.DataTransferLength;
        return CommandSucceeded(report, request.length, transferred);
    }

private:
    HANDLE handle_;
};

std::string ParentId(DEVINST devInst) {
    DEVINST parent = 0;
    if (CM_Get_Parent(&parent, devInst, 0) != CR_SUCCESS) return {};
    ULONG size = 0;
    if (CM_Get_Device_ID_Size(&size, parent, 0) != CR_SUCCESS || size == 0 || size > kLargestRecord) return {};
    std::vector<char> id(size + 1, '\0');
    if (CM_Get_Device_IDA(parent, id.data(), size + 1, 0) != CR_SUCCESS) return {};
    return std::string(id.data());
}

void ListClass(const GUID& cls, std::vector<Candidate>& present) {
    HDEVINFO set = SetupDiGetClassDevsA(&cls, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) return;
    for (DWORD index = 0;; ++index) {
        SP_DEVICE_INTERFACE_DATA iface{};
        iface.cbSize = sizeof iface;
        if (!SetupDiEnumDeviceInterfaces(set, nullptr, &cls, index, &iface)) break;
        DWORD required = 0;
        if (!SetupDiGetDeviceInterfaceDetailA(set, &iface, nullptr, 0, &required, nullptr) &&
            GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
            continue;
        }
        if (required < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A) || required > kLargestRecord) continue;
        // DWORD-aligned, with a spare zero behind whatever the record holds.
        std::vector<DWORD> buffer(required / sizeof(DWORD) + 2, 0);
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(buffer.data());
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
        SP_DEVINFO_DATA info{};
        info.cbSize = sizeof info;
        if (!SetupDiGetDeviceInterfaceDetailA(set, &iface, detail, required, nullptr, &info)) continue;
        present.push_back(
            Candidate{std::string(detail->DevicePath), win32::UsbIdentityOfInstance(ParentId(info.DevInst))});
    }
    SetupDiDestroyDeviceInfoList(set);
}

class SystemGate final : public DeviceGate {
public:
    std::vector<Candidate> PresentDevices() override {
        std::vector<Candidate> present;
        ListClass(kDiskInterface, present);
        ListClass(kCdRomInterface, present);
        return present;
    }

    std::unique_ptr<GateDevice> Open(const std::string& path) override {
        HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
        if (handle == INVALID_HANDLE_VALUE) return nullptr;
        return std::make_unique<SystemDevice>(handle);
    }
};

}  // namespace

std::unique_ptr<DeviceGate> MakeSystemGate() {
    return std::make_unique<SystemGate>();
}

}  // namespace livescan::proxy_service
