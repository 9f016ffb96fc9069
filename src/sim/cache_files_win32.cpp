#include <algorithm>
#include <atomic>

#include "platform/win32/win32_api.h"
#include "sim/cache_files.h"

namespace livescan::sim::cache_files {

namespace {

std::wstring Wide(const std::string& text) {
    if (text.empty()) return {};
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (length <= 0) return {};
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &wide[0], length);
    return wide;
}

std::string Utf8(const std::wstring& text) {
    if (text.empty()) return {};
    const int length =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    if (length <= 0) return {};
    std::string narrow(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &narrow[0], length, nullptr, nullptr);
    return narrow;
}

// Closes a handle when it goes out of scope.
class Handle {
public:
    explicit Handle(HANDLE handle) : handle_(handle) {}
    ~Handle() {
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE Get() const { return handle_; }
    bool Close() {
        const HANDLE handle = handle_;
        handle_ = INVALID_HANDLE_VALUE;
        return CloseHandle(handle) != 0;
    }

private:
    HANDLE handle_;
};

bool IsFolder(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

std::optional<std::string> Environment(const char* name) {
    const std::wstring wideName = Wide(name);
    const DWORD needed = GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
    if (needed == 0) {
        if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
        return std::string();
    }
    std::wstring value(needed, L'\0');
    const DWORD length = GetEnvironmentVariableW(wideName.c_str(), &value[0], needed);
    value.resize(length < needed ? length : 0);
    return Utf8(value);
}

std::string UserCacheFolder() {
    const std::optional<std::string> local = Environment("LOCALAPPDATA");
    return local ? *local : std::string();
}

bool MakeFolders(const std::string& folder) {
    const std::wstring path = Wide(folder);
    if (path.empty()) return false;
    if (IsFolder(path)) return true;
    const std::size_t slash = folder.find_last_of("/\\");
    // A drive's root ("C:") or a share's is there or not: never made.
    if (slash != std::string::npos && slash > 0 && folder[slash - 1] != ':' && !MakeFolders(folder.substr(0, slash)))
        return false;
    return CreateDirectoryW(path.c_str(), nullptr) != 0 || IsFolder(path);
}

std::optional<std::vector<std::uint8_t>> ReadWhole(const std::string& path, std::size_t limit) {
    // Shared for deletion, so that a writer may replace the file meanwhile.
    Handle file(CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.Get() == INVALID_HANDLE_VALUE) return std::nullopt;
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.Get(), &size) || size.QuadPart < 0 || static_cast<std::uint64_t>(size.QuadPart) > limit)
        return std::nullopt;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size.QuadPart));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 24));
        DWORD n = 0;
        if (!ReadFile(file.Get(), bytes.data() + done, chunk, &n, nullptr) || n == 0) return std::nullopt;
        done += n;
    }
    return bytes;
}

bool WriteWhole(const std::string& folder, const std::string& name, const void* data, std::size_t size) {
    static std::atomic<unsigned> counter{0};
    const std::wstring target = Wide(folder + "/" + name);
    for (int attempt = 0; attempt < 8; ++attempt) {
        // Unique among processes (the process id) and within one (the count).
        const std::wstring temporary = Wide(folder + "/." + name + "." + std::to_string(GetCurrentProcessId()) + "-" +
                                            std::to_string(counter.fetch_add(1)) + ".tmp");
        Handle file(
            CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (file.Get() == INVALID_HANDLE_VALUE) {
            if (GetLastError() == ERROR_FILE_EXISTS) continue;  // left by a process that ended with this id
            return false;
        }
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        bool written = true;
        for (std::size_t done = 0; written && done < size;) {
            const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size - done, 1u << 24));
            DWORD n = 0;
            written = WriteFile(file.Get(), bytes + done, chunk, &n, nullptr) && n == chunk;
            done += n;
        }
        if (!file.Close() || !written || !MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
            DeleteFileW(temporary.c_str());
            return false;
        }
        return true;
    }
    return false;
}

std::vector<Entry> List(const std::string& folder, const std::string& suffix) {
    std::vector<Entry> entries;
    WIN32_FIND_DATAW found{};
    const HANDLE search = FindFirstFileW(Wide(folder + "/*" + suffix).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return entries;
    do {
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
        const std::string name = Utf8(found.cFileName);
        // The pattern's suffix also matches longer ones (8.3 names): check.
        if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        const std::int64_t modified =
            static_cast<std::int64_t>(found.ftLastWriteTime.dwHighDateTime) << 32 | found.ftLastWriteTime.dwLowDateTime;
        entries.push_back({name, modified});
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return entries;
}

void Touch(const std::string& path) {
    Handle file(CreateFileW(Wide(path).c_str(), FILE_WRITE_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.Get() == INVALID_HANDLE_VALUE) return;
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    SetFileTime(file.Get(), nullptr, nullptr, &now);
}

bool Remove(const std::string& path) {
    return DeleteFileW(Wide(path).c_str()) != 0;
}

}  // namespace livescan::sim::cache_files
