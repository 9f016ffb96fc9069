#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "sim/regular_file.h"

namespace livescan::sim {

std::FILE* OpenRegularFile(const std::string& path, FileUse use, std::string& error, bool* missing) {
    if (missing != nullptr) *missing = false;
    // Non-blocking: opening a FIFO for reading would otherwise wait for a
    // writer, and for writing fail only once one came.
    const int flags = use == FileUse::Read ? O_RDONLY : O_WRONLY | O_CREAT;
    const int fd = open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) {
        if (missing != nullptr) *missing = errno == ENOENT;
        error = std::strerror(errno);
        return nullptr;
    }
    struct stat status {};
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        close(fd);
        error = "is not a regular file";
        return nullptr;
    }
    // A regular file is only now emptied for writing, and read or written
    // as usual.
    if ((use == FileUse::Write && ftruncate(fd, 0) != 0) || fcntl(fd, F_SETFL, flags & ~O_CREAT) != 0) {
        error = std::strerror(errno);
        close(fd);
        return nullptr;
    }
    std::FILE* file = fdopen(fd, use == FileUse::Read ? "rb" : "wb");
    if (file == nullptr) {
        error = std::strerror(errno);
        close(fd);
    }
    return file;
}

}  // namespace livescan::sim
