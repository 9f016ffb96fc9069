#include <fcntl.h>
#include <io.h>

#include "platform/win32/win32_api.h"
#include "sim/regular_file.h"

namespace livescan::sim {

namespace {

std::string Reason(DWORD error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return "no such file";
    case ERROR_ACCESS_DENIED: return "access denied";
    case ERROR_SHARING_VIOLATION: return "in use by another program";
    default: return "cannot be opened (error " + std::to_string(error) + ")";
    }
}

// A handle of CreateFile as a C stream, when it is a file on a disk.
std::FILE* StreamOf(HANDLE handle, FileUse use, std::string& error) {
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        CloseHandle(handle);
        error = "is not a regular file";
        return nullptr;
    }
    // Emptied only now that it is known to be a file.
    if (use == FileUse::Write && !SetEndOfFile(handle)) {
        CloseHandle(handle);
        error = "cannot be emptied";
        return nullptr;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), use == FileUse::Read ? _O_RDONLY : 0);
    if (fd < 0) {
        CloseHandle(handle);
        error = "cannot be opened";
        return nullptr;
    }
    std::FILE* file = _fdopen(fd, use == FileUse::Read ? "rb" : "wb");
    if (file == nullptr) {
        _close(fd);
        error = "cannot be opened";
    }
    return file;
}

}  // namespace

// CreateFile does not wait for the other end of a pipe; a file that is not
// on a disk is refused before anything is read or written.
template <typename Open>
std::FILE* OpenWith(Open open, FileUse use, std::string& error, bool* missing) {
    if (missing != nullptr) *missing = false;
    const HANDLE handle =
        open(use == FileUse::Read ? GENERIC_READ : GENERIC_WRITE, use == FileUse::Read ? OPEN_EXISTING : OPEN_ALWAYS);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        if (missing != nullptr) *missing = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
        error = Reason(code);
        return nullptr;
    }
    return StreamOf(handle, use, error);
}

std::FILE* OpenRegularFile(const std::string& path, FileUse use, std::string& error, bool* missing) {
    return OpenWith(
        [&](DWORD access, DWORD disposition) {
            return CreateFileA(path.c_str(), access, FILE_SHARE_READ, nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                               nullptr);
        },
        use, error, missing);
}

std::FILE* OpenRegularFileW(const std::wstring& path, FileUse use, std::string& error, bool* missing) {
    return OpenWith(
        [&](DWORD access, DWORD disposition) {
            return CreateFileW(path.c_str(), access, FILE_SHARE_READ, nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                               nullptr);
        },
        use, error, missing);
}

}  // namespace livescan::sim
