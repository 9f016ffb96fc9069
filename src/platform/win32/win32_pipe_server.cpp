// Who serves the proxy service's pipe. A process that takes the pipe's name
// before the service (or while it is stopped) could otherwise answer the
// library as the device would, and hand a host pictures of its own as live
// captures; before anything is sent, the server is held to the installed
// service or to the program an administrator named for a test bench.
#include "platform/win32/win32_api.h"
// After the system header, which they rely on.
#include <aclapi.h>
#include <sddl.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "platform/win32/win32_platform.h"
#include "platform/win32/win32_proxy_service.h"

namespace livescan::win32 {

namespace {

// A program path or an account name longer than this is not believed.
constexpr DWORD kLongestText = 32768;

std::string Narrow(const std::wstring& text) {
    if (text.empty()) return {};
    const int length =
        WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    if (length <= 0) return "?";
    std::string narrow(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), &narrow[0], length, nullptr, nullptr);
    return narrow;
}

bool SamePath(const std::wstring& a, const std::wstring& b) {
    return !a.empty() && CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// Wine runs every process as one user and gives a pipe no owner: there the
// owner tells nothing, and only the process is checked.
bool UnderWine() {
    const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// The program of process `id`, by its full path; empty when it cannot be had.
std::wstring ProgramOf(DWORD id) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id);
    if (process == nullptr) return {};
    std::vector<wchar_t> path(MAX_PATH + 1);
    std::wstring program;
    for (;;) {
        DWORD length = static_cast<DWORD>(path.size());
        if (QueryFullProcessImageNameW(process, 0, path.data(), &length)) {
            program.assign(path.data(), length);
            break;
        }
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || path.size() >= kLongestText) break;
        path.resize(path.size() * 2);
    }
    CloseHandle(process);
    return program;
}

struct InstalledService {
    bool installed = false;
    bool running = false;
    DWORD process = 0;
    std::wstring account;  // as the service manager has it: LocalSystem, NT AUTHORITY\LocalService, .\user
};

InstalledService QueryInstalledService() {
    InstalledService found;
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (manager == nullptr) return found;
    SC_HANDLE service = OpenServiceW(manager, kProxyServiceNameW, SERVICE_QUERY_STATUS | SERVICE_QUERY_CONFIG);
    if (service != nullptr) {
        found.installed = true;
        SERVICE_STATUS_PROCESS status{};
        DWORD needed = 0;
        if (QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof status,
                                 &needed)) {
            found.running = status.dwCurrentState == SERVICE_RUNNING && status.dwProcessId != 0;
            found.process = status.dwProcessId;
        }
        needed = 0;
        QueryServiceConfigW(service, nullptr, 0, &needed);
        if (needed != 0 && needed <= 8 * kLongestText) {
            std::vector<std::uint64_t> buffer(needed / sizeof(std::uint64_t) + 1);
            auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
            if (QueryServiceConfigW(service, config, needed, &needed) && config->lpServiceStartName != nullptr) {
                found.account = config->lpServiceStartName;
            }
        }
        CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);
    return found;
}

// The administrator's setting, or empty when it is absent or not one text.
std::wstring TrustedProgramSetting() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSettingsKey, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS) {
        return {};
    }
    std::wstring program;
    DWORD type = 0;
    DWORD bytes = 0;
    if (RegQueryValueExW(key, kTrustedPipeServerValue, nullptr, &type, nullptr, &bytes) == ERROR_SUCCESS &&
        type == REG_SZ && bytes != 0 && bytes <= kLongestText * sizeof(wchar_t)) {
        std::vector<wchar_t> value(bytes / sizeof(wchar_t) + 1, L'\0');
        if (RegQueryValueExW(key, kTrustedPipeServerValue, nullptr, &type, reinterpret_cast<BYTE*>(value.data()),
                             &bytes) == ERROR_SUCCESS &&
            type == REG_SZ) {
            program = value.data();  // up to its terminator, which the system does not promise
        }
    }
    RegCloseKey(key);
    return program;
}

std::string SidText(PSID sid) {
    char* text = nullptr;
    if (sid == nullptr || !ConvertSidToStringSidA(sid, &text)) return "unknown";
    std::string result = text;
    LocalFree(text);
    return result;
}

// True when the pipe is owned by LocalSystem or by the service's own
// account; `owner` gets the owner for a refusal.
bool OwnedByServiceAccount(HANDLE pipe, const std::wstring& account, std::string& owner) {
    PSID ownerSid = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(pipe, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &ownerSid, nullptr, nullptr, nullptr,
                        &descriptor) != ERROR_SUCCESS) {
        owner = "unknown";
        return false;
    }
    owner = SidText(ownerSid);
    bool matches = ownerSid != nullptr && IsWellKnownSid(ownerSid, WinLocalSystemSid);
    std::wstring name = account;
    if (name.compare(0, 2, L".\\") == 0) name.erase(0, 2);  // an account of this computer
    if (!matches && ownerSid != nullptr && !name.empty() &&
        CompareStringOrdinal(name.c_str(), -1, L"LocalSystem", -1, TRUE) != CSTR_EQUAL) {
        DWORD sidBytes = 0;
        DWORD domainChars = 0;
        SID_NAME_USE use;
        LookupAccountNameW(nullptr, name.c_str(), nullptr, &sidBytes, nullptr, &domainChars, &use);
        if (sidBytes != 0 && sidBytes <= SECURITY_MAX_SID_SIZE && domainChars <= kLongestText) {
            std::vector<std::uint8_t> sid(sidBytes);
            std::vector<wchar_t> domain(domainChars + 1);
            if (LookupAccountNameW(nullptr, name.c_str(), sid.data(), &sidBytes, domain.data(), &domainChars, &use)) {
                matches = EqualSid(ownerSid, sid.data()) != FALSE;
            }
        }
    }
    LocalFree(descriptor);
    return matches;
}

// Tells a refusal to the debugger output, once for each server in turn: a
// host that retries against the same process is told once.
void TellRefusal(const std::string& reason) {
    static std::mutex guard;
    static std::string lastTold;
    std::lock_guard<std::mutex> hold(guard);
    if (reason == lastTold) return;
    lastTold = reason;
    const std::string line = "livescan: the proxy service's pipe is not used: " + reason + "\n";
    OutputDebugStringA(line.c_str());
}

PipeServerCheck Refused(std::string reason) {
    TellRefusal(reason);
    return PipeServerCheck{false, std::move(reason)};
}

}  // namespace

PipeServerCheck Win32Platform::CheckPipeServer(OsHandle handle) {
    try {
        HANDLE pipe = AsHandle(handle);
        ULONG server = 0;
        if (!GetNamedPipeServerProcessId(pipe, &server) || server == 0) {
            return Refused("the process that serves it cannot be told");
        }
        const std::wstring program = ProgramOf(server);
        const std::string who =
            "process " + std::to_string(server) +
            (program.empty() ? std::string(" (its program cannot be told)") : " (" + Narrow(program) + ")") +
            " serves it";
        const InstalledService service = QueryInstalledService();
        if (service.running && service.process == server) {
            std::string owner;
            if (UnderWine() || OwnedByServiceAccount(pipe, service.account, owner)) return PipeServerCheck{true, {}};
            return Refused(who + " as the installed proxy service, but the pipe is owned by " + owner +
                           ", neither LocalSystem nor the service's account");
        }
        if (SamePath(program, TrustedProgramSetting())) return PipeServerCheck{true, {}};
        std::string serviceState;
        if (!service.installed) {
            serviceState = std::string("the proxy service ") + kProxyServiceName + " is not installed";
        } else if (!service.running) {
            serviceState = std::string("the proxy service ") + kProxyServiceName + " is not running";
        } else {
            serviceState = std::string("the proxy service ") + kProxyServiceName + " is process " +
                           std::to_string(service.process);
        }
        return Refused(who + "; " + serviceState + ", and the program is not the one TrustedPipeServer names");
    } catch (...) {
        return PipeServerCheck{false, "no memory to check who serves it"};
    }
}

}  // namespace livescan::win32
