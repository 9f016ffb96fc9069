#include "sim/library_configuration.h"

#include <string>
#include <vector>

#include "platform/win32/win32_api.h"
#include "sim/regular_file.h"

namespace livescan::sim {

namespace {

constexpr char kVariable[] = "LIVESCAN_SIM";
constexpr wchar_t kFileName[] = L"livescan-sim.txt";

// False when the variable is not set at all.
bool ReadVariable(std::string& value) {
    const DWORD needed = GetEnvironmentVariableA(kVariable, nullptr, 0);
    if (needed == 0) return GetLastError() != ERROR_ENVVAR_NOT_FOUND;
    std::vector<char> buffer(needed);
    const DWORD length = GetEnvironmentVariableA(kVariable, buffer.data(), needed);
    value.assign(buffer.data(), length < needed ? length : 0);
    return true;
}

// The path of livescan-sim.txt beside the module holding `code`; empty when
// the module's own path cannot be had.
std::wstring FileBeside(const void* code) {
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCWSTR>(code), &module)) {
        return {};
    }
    std::vector<wchar_t> path(MAX_PATH);
    for (;;) {
        const DWORD length = GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return {};
        if (length < path.size()) {
            std::wstring file(path.data(), length);
            const std::size_t slash = file.find_last_of(L"\\/");
            file.resize(slash == std::wstring::npos ? 0 : slash + 1);
            return file + kFileName;
        }
        path.resize(path.size() * 2);
    }
}

// The path as the system's ANSI code page spells it, for messages.
std::string Narrow(const std::wstring& text) {
    const int length = WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    if (length <= 1) return {};
    std::string narrow(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, &narrow[0], length, nullptr, nullptr);
    narrow.resize(static_cast<std::size_t>(length - 1));
    return narrow;
}

}  // namespace

Configuration ReadConfiguration(const void* moduleCode) {
    Configuration c;
    if (ReadVariable(c.text)) {
        c.source = kVariable;
        return c;
    }
    c.source = "the defaults (LIVESCAN_SIM is not set, and no livescan-sim.txt is beside the DLL)";
    const std::wstring path = FileBeside(moduleCode);
    if (path.empty()) return c;
    std::string why;
    bool missing = false;
    std::FILE* file = OpenRegularFileW(path, FileUse::Read, why, &missing);
    if (file == nullptr) {
        if (missing) return c;
        c.source = Narrow(path);
        c.error = why == "is not a regular file" ? why : "cannot be read: " + why;
        return c;
    }
    c.source = Narrow(path);
    ReadConfigurationFile(file, c);
    return c;
}

}  // namespace livescan::sim
