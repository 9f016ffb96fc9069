// The simulated-device builds open only regular files (their configuration,
// --replay, --save-frame): a FIFO, a pipe or a device is refused at once,
// without waiting for whoever would write to it or read from it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include "sim/cache_files.h"
#include "sim/regular_file.h"

#ifdef _WIN32
#include "platform/win32/win32_api.h"
#else
#include <sys/stat.h>
#endif

namespace livescan::sim {
namespace {

namespace fs = std::filesystem;

class RegularFileTest : public ::testing::Test {
protected:
    fs::path folder = fs::temp_directory_path() / ("livescan-files-" + std::to_string(std::random_device{}()));
    void SetUp() override { fs::create_directories(folder); }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    std::string Path(const char* name) const { return (folder / name).string(); }
};

// Opens `path` and says how long it took; null when refused.
std::FILE* Timed(const std::string& path, FileUse use, std::string& error, bool* missing,
                 std::chrono::milliseconds& took) {
    const auto start = std::chrono::steady_clock::now();
    std::FILE* file = OpenRegularFile(path, use, error, missing);
    took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    return file;
}

TEST_F(RegularFileTest, OnlyARegularFileIsOpenedAndNothingElseIsWaitedFor) {
    std::string error;
    bool missing = true;
    std::chrono::milliseconds took{};

    // A regular file is written, emptied when written again, and read.
    std::FILE* file = Timed(Path("frame.raw"), FileUse::Write, error, &missing, took);
    ASSERT_NE(file, nullptr) << error;
    EXPECT_FALSE(missing);
    std::fputs("0123456789", file);
    std::fclose(file);
    file = OpenRegularFile(Path("frame.raw"), FileUse::Write, error);
    ASSERT_NE(file, nullptr) << error;
    std::fputs("abc", file);
    std::fclose(file);
    file = OpenRegularFile(Path("frame.raw"), FileUse::Read, error);
    ASSERT_NE(file, nullptr) << error;
    char read[16] = {};
    EXPECT_EQ(std::fread(read, 1, sizeof read, file), 3u);
    EXPECT_STREQ(read, "abc");
    std::fclose(file);

    // No such file: refused, and said to be missing.
    EXPECT_EQ(OpenRegularFile(Path("absent.txt"), FileUse::Read, error, &missing), nullptr);
    EXPECT_TRUE(missing);

    // A folder.
    EXPECT_EQ(OpenRegularFile(folder.string(), FileUse::Read, error, &missing), nullptr);
    EXPECT_FALSE(missing);

#ifdef _WIN32
    // A pipe's client end opens at once; it is refused before it is read.
    const std::string pipe = "\\\\.\\pipe\\livescan-files-" + std::to_string(GetCurrentProcessId());
    HANDLE servers[2];
    for (HANDLE& server : servers) {
        server = CreateNamedPipeA(pipe.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 2, 4096, 4096, 0, nullptr);
        ASSERT_NE(server, INVALID_HANDLE_VALUE);
    }
    for (FileUse use : {FileUse::Read, FileUse::Write}) {
        EXPECT_EQ(Timed(pipe, use, error, &missing, took), nullptr);
        EXPECT_EQ(error, "is not a regular file");
        EXPECT_LT(took.count(), 2000);
    }
    for (HANDLE server : servers) CloseHandle(server);
    EXPECT_EQ(OpenRegularFile("NUL", FileUse::Read, error), nullptr);
    EXPECT_EQ(error, "is not a regular file");
#else
    // A FIFO nobody writes to, or reads from: refused at once.
    const std::string fifo = Path("frame.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (FileUse use : {FileUse::Read, FileUse::Write}) {
        EXPECT_EQ(Timed(fifo, use, error, &missing, took), nullptr);
        EXPECT_FALSE(missing);
        EXPECT_LT(took.count(), 2000);
    }
    EXPECT_EQ(Timed(fifo, FileUse::Read, error, &missing, took), nullptr);
    EXPECT_EQ(error, "is not a regular file");
    for (const char* device : {"/dev/null", "/dev/zero", "/dev/tty"}) {
        if (!fs::exists(device)) continue;
        EXPECT_EQ(OpenRegularFile(device, FileUse::Read, error), nullptr) << device;
        EXPECT_EQ(OpenRegularFile(device, FileUse::Write, error), nullptr) << device;
    }
#endif
}

#ifndef _WIN32
// A FIFO where the cache of master prints keeps a file is passed over at
// once, as any file that is not regular.
TEST_F(RegularFileTest, TheFingerCacheDoesNotWaitAtAFifo) {
    const std::string fifo = Path("finger.cache");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(cache_files::ReadWhole(fifo, 1 << 20).has_value());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}
#endif

}  // namespace
}  // namespace livescan::sim
