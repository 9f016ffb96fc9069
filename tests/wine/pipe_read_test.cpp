// The client end of a named pipe against a small server thread in the same
// process: replies written in pieces, a server that goes away, a server that
// stays silent.
#include <gtest/gtest.h>

#include <atomic>
#include <cwctype>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/win32_api.h"
#include "platform/win32/win32_platform.h"

namespace livescan {
namespace {

// Runs the platform layer's pipe calls against real named pipes and checks the status, byte count
// and timing each one reports. Where a server is needed, a PipeServer runs the test's script on
// its own thread, Connect opens the client end, and Signals decide which side moves next. The
// scripts use the test's locals by reference, so those locals are declared before the server,
// whose destructor joins the thread before they go. The last test checks how the program behind a
// pipe is judged, changing a machine-wide registry setting as it runs.
std::string UniquePipeName() {
    static std::atomic<int> counter{0};
    return "\\\\.\\pipe\\livescan-test-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(counter++);
}

// A manual-reset event for stepping the server and the client in turn.
class Signal {
public:
    // Manual reset, initially unset. Nothing here resets it, so a Set that comes before the Wait
    // is not lost.
    Signal() : event_(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}
    ~Signal() { CloseHandle(event_); }
    void Set() { SetEvent(event_); }
    // The limit lets a server script end even when its test has returned early without calling
    // Set.
    bool Wait(DWORD ms = 10000) { return WaitForSingleObject(event_, ms) == WAIT_OBJECT_0; }

private:
    HANDLE event_;
};

// One byte-mode pipe instance served by `script` on its own thread once a
// client has connected.
class PipeServer {
public:
    // The pipe exists before the thread starts, so a client can open it as soon as the constructor
    // returns. If creation fails, no thread is started and Created() is false.
    explicit PipeServer(std::function<void(HANDLE)> script) : name_(UniquePipeName()) {
        pipe_ = CreateNamedPipeA(name_.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1,
                                 70000, 70000, 0, nullptr);
        if (pipe_ == INVALID_HANDLE_VALUE) return;
        // Closed without a disconnect once the script ends, as a server
        // process that exits leaves it.
        thread_ = std::thread([pipe = pipe_, script = std::move(script)] {
            // A client may connect between CreateNamedPipeA and this call. ConnectNamedPipe then
            // returns zero with ERROR_PIPE_CONNECTED, although the connection is good.
            if (ConnectNamedPipe(pipe, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED) script(pipe);
            CloseHandle(pipe);
        });
    }
    ~PipeServer() {
        // Not joinable when the pipe was never created or when Join() has already been called.
        if (thread_.joinable()) thread_.join();
    }
    // Tells whether creation succeeded, not whether the pipe is still open: the thread closes its
    // own copy of the handle and pipe_ keeps its value.
    bool Created() const { return pipe_ != INVALID_HANDLE_VALUE; }
    const char* name() const { return name_.c_str(); }
    // Waits for the script to end and the server end to be closed.
    void Join() { thread_.join(); }

private:
    std::string name_;
    HANDLE pipe_ = INVALID_HANDLE_VALUE;
    std::thread thread_;
};

bool WriteAll(HANDLE pipe, const std::vector<std::uint8_t>& bytes) {
    DWORD written = 0;
    return WriteFile(pipe, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
           written == bytes.size();
}

std::vector<std::uint8_t> Pattern(std::size_t size, std::uint8_t seed) {
    std::vector<std::uint8_t> bytes(size);
    // The i * 7 part repeats every 256 bytes, and i >> 8 moves each such block on by one, so a
    // lost or swapped block shows. With seed 3, byte 0 is 3, byte 1 is 10 and byte 256 is 4.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 7 + (i >> 8));
    return bytes;
}

OsHandle Connect(const PipeServer& server) {
    OsHandle handle = kInvalidHandle;
    // ASSERT macros need a function returning void, so failures are only recorded here and the
    // callers check the returned handle, which they must also close.
    EXPECT_TRUE(Os().WaitPipe(server.name(), 1000));
    EXPECT_EQ(Os().OpenPipe(server.name(), handle), OpenStatus::Ok);
    return handle;
}

TEST(PipeClient, RequestGoesOutWholeAndAReplyInPiecesComesInWhole) {
    const std::vector<std::uint8_t> request = Pattern(36, 1);
    const std::vector<std::uint8_t> header = Pattern(12, 2);
    const std::vector<std::uint8_t> data = Pattern(65536, 3);
    // One byte more than the request, so that a surplus byte would be received and fail the
    // comparison at the end.
    std::vector<std::uint8_t> received(request.size() + 1);
    DWORD receivedCount = 0;
    Signal headerTaken;
    PipeServer server([&](HANDLE pipe) {
        ReadFile(pipe, received.data(), static_cast<DWORD>(received.size()), &receivedCount, nullptr);
        WriteAll(pipe, header);
        // Without this wait the client's first read, which has room for 66048 bytes, could return
        // the header and data together, 12 + 65536 = 65548 bytes.
        headerTaken.Wait();
        WriteAll(pipe, data);
        // Returns once the client has read everything, so the server end is not closed with bytes
        // still in the pipe.
        FlushFileBuffers(pipe);
    });
    ASSERT_TRUE(server.Created());
    const OsHandle pipe = Connect(server);
    ASSERT_NE(pipe, kInvalidHandle);

    std::uint32_t written = 0;
    EXPECT_EQ(
        Os().Write(pipe, request.data(), static_cast<std::uint32_t>(request.size()), 1000, kInvalidHandle, written),
        IoStatus::Done);
    EXPECT_EQ(written, request.size());

    std::vector<std::uint8_t> reply(66048);
    std::uint32_t done = 0;
    ASSERT_EQ(
        Os().Read(pipe, reply.data(), static_cast<std::uint32_t>(reply.size()), kNoTimeLimit, kInvalidHandle, done),
        IoStatus::Done);
    EXPECT_EQ(done, header.size()) << "a read returns what the pipe has";
    EXPECT_EQ(std::vector<std::uint8_t>(reply.begin(), reply.begin() + done), header);
    headerTaken.Set();

    std::size_t got = 0;
    while (got < data.size()) {
        ASSERT_EQ(Os().Read(pipe, reply.data() + got, static_cast<std::uint32_t>(data.size() - got), 10000,
                            kInvalidHandle, done),
                  IoStatus::Done);
        // A read that reported Done with no bytes would otherwise keep this loop going for ever.
        ASSERT_GT(done, 0u);
        got += done;
    }
    EXPECT_EQ(std::vector<std::uint8_t>(reply.begin(), reply.begin() + got), data);
    EXPECT_TRUE(Os().CloseHandle(pipe));
    // The server thread fills received and receivedCount, so they are compared only after it has
    // ended.
    server.Join();
    EXPECT_EQ(std::vector<std::uint8_t>(received.begin(), received.begin() + receivedCount), request);
}

TEST(PipeClient, ServerGoingAwayIsReportedAsClosed) {
    Signal readStarted;
    PipeServer server([&](HANDLE pipe) {
        WriteAll(pipe, Pattern(5, 4));
        FlushFileBuffers(pipe);  // until the client has the bytes
        readStarted.Wait();
        Sleep(30);  // let the client's read be in flight when the end goes
    });
    ASSERT_TRUE(server.Created());
    const OsHandle pipe = Connect(server);
    ASSERT_NE(pipe, kInvalidHandle);

    std::uint8_t buffer[64];
    std::uint32_t done = 0;
    ASSERT_EQ(Os().Read(pipe, buffer, sizeof(buffer), kNoTimeLimit, kInvalidHandle, done), IoStatus::Done);
    EXPECT_EQ(done, 5u);
    // Set just before the read begins, which is why the script sleeps a little before its end
    // closes.
    readStarted.Set();
    EXPECT_EQ(Os().Read(pipe, buffer, sizeof(buffer), kNoTimeLimit, kInvalidHandle, done), IoStatus::Closed);
    EXPECT_EQ(done, 0u);
    server.Join();
    // The server end is certainly closed by now, and even with a time limit of 0 the answer is
    // Closed, not TimedOut.
    EXPECT_EQ(Os().Read(pipe, buffer, sizeof(buffer), 0, kInvalidHandle, done), IoStatus::Closed);
    EXPECT_TRUE(Os().CloseHandle(pipe));
}

TEST(PipeClient, SilentServerTimesOutAndLaterBytesAreNotLost) {
    Signal clientGaveUp;
    const std::vector<std::uint8_t> late = Pattern(7, 5);
    PipeServer server([&](HANDLE pipe) {
        clientGaveUp.Wait();
        WriteAll(pipe, late);
        FlushFileBuffers(pipe);
    });
    ASSERT_TRUE(server.Created());
    const OsHandle pipe = Connect(server);
    ASSERT_NE(pipe, kInvalidHandle);

    std::uint8_t buffer[64];
    // Starts at 99 so that the zero checked below must have been written by the call.
    std::uint32_t done = 99;
    EXPECT_EQ(Os().Read(pipe, buffer, sizeof(buffer), 0, kInvalidHandle, done), IoStatus::TimedOut);
    EXPECT_EQ(done, 0u);
    EXPECT_EQ(Os().Read(pipe, buffer, sizeof(buffer), 40, kInvalidHandle, done), IoStatus::TimedOut);
    EXPECT_EQ(done, 0u);
    clientGaveUp.Set();

    // A timed-out read left pending in the system would swallow the late bytes. Getting all seven
    // here shows that neither earlier read did.
    ASSERT_EQ(Os().Read(pipe, buffer, sizeof(buffer), kNoTimeLimit, kInvalidHandle, done), IoStatus::Done);
    EXPECT_EQ(std::vector<std::uint8_t>(buffer, buffer + done), late);
    EXPECT_TRUE(Os().CloseHandle(pipe));
}

TEST(PipeClient, AStopEndsAReadInFlightAndEveryTransferAfterIt) {
    Signal clientDone;
    PipeServer server([&](HANDLE) { clientDone.Wait(); });  // takes the connection, never answers
    ASSERT_TRUE(server.Created());
    const OsHandle pipe = Connect(server);
    ASSERT_NE(pipe, kInvalidHandle);
    const OsHandle stop = Os().NewStopSignal();
    ASSERT_NE(stop, kInvalidHandle);
    EXPECT_FALSE(Os().StopRaised(stop));

    // Until raiser is joined the checks are EXPECTs: an ASSERT would return with the thread still
    // joinable, and its destructor would end the program.
    std::thread raiser([&] {
        Sleep(100);
        Os().RaiseStop(stop);
    });
    std::uint8_t buffer[64];
    std::uint32_t done = 99;
    const DWORD start = GetTickCount();
    EXPECT_EQ(Os().Read(pipe, buffer, sizeof(buffer), 20000, stop, done), IoStatus::Cancelled);
    // Unsigned subtraction gives the right interval even if the tick count wraps to zero in
    // between.
    EXPECT_LT(GetTickCount() - start, 10000u) << "ended by the stop, long before its time";
    EXPECT_EQ(done, 0u);
    raiser.join();
    EXPECT_TRUE(Os().StopRaised(stop));
    // The stop stays raised, so transfers begun after it are cancelled too, though the pipe itself
    // is still connected.
    EXPECT_EQ(Os().Read(pipe, buffer, sizeof(buffer), 20000, stop, done), IoStatus::Cancelled);
    EXPECT_EQ(Os().Write(pipe, buffer, sizeof(buffer), 20000, stop, done), IoStatus::Cancelled);
    EXPECT_EQ(done, 0u);
    // Lets the script return now. Otherwise the server's destructor would sit out the 10 second
    // wait.
    clientDone.Set();
    EXPECT_TRUE(Os().CloseHandle(stop));
    EXPECT_TRUE(Os().CloseHandle(pipe));
}

TEST(PipeClient, AWriteTheServerNeverTakesEndsWithItsTime) {
    Signal clientDone;
    PipeServer server([&](HANDLE) { clientDone.Wait(); });
    ASSERT_TRUE(server.Created());
    const OsHandle pipe = Connect(server);
    ASSERT_NE(pipe, kInvalidHandle);
    // Far more than the pipe's buffers hold: the write can only end when the
    // server reads, which it never does.
    const std::vector<std::uint8_t> flood(8u << 20, 0x5A);
    std::uint32_t done = 0;
    const DWORD start = GetTickCount();
    EXPECT_EQ(Os().Write(pipe, flood.data(), static_cast<std::uint32_t>(flood.size()), 300, kInvalidHandle, done),
              IoStatus::TimedOut);
    // Below the 300 ms limit because GetTickCount moves in coarse steps.
    EXPECT_GE(GetTickCount() - start, 250u);
    // Part of the data may have gone into the pipe's buffers, so any count short of the whole
    // 8388608 bytes is accepted.
    EXPECT_LT(done, flood.size());
    clientDone.Set();
    EXPECT_TRUE(Os().CloseHandle(pipe));
}

TEST(PipeClient, NoServer) {
    const std::string name = UniquePipeName();
    EXPECT_FALSE(Os().WaitPipe(name.c_str(), 1000));
    // A value that is not kInvalidHandle, to show that a failed open resets the caller's handle.
    OsHandle handle = 1234;
    EXPECT_EQ(Os().OpenPipe(name.c_str(), handle), OpenStatus::Failed);
    EXPECT_EQ(handle, kInvalidHandle);
}

// The server of a pipe is believed only as the installed proxy service or as
// the program the administrator's setting names: here the server is this
// test's own process, which is neither until the setting names it.
TEST(PipeServerCheck, OnlyTheServiceOrTheNamedProgramIsTrusted) {
    Signal done;
    PipeServer server([&](HANDLE) { done.Wait(); });
    ASSERT_TRUE(server.Created());
    const OsHandle handle = Connect(server);
    ASSERT_NE(handle, kInvalidHandle);

    const std::string self = "process " + std::to_string(GetCurrentProcessId());
    PipeServerCheck check = Os().CheckPipeServer(handle);
    EXPECT_FALSE(check.trusted);
    EXPECT_NE(check.reason.find(self), std::string::npos) << check.reason;
    // Ties the test to its executable's file name: renaming the program means changing this
    // string.
    EXPECT_NE(check.reason.find("wine_pipe_test.exe"), std::string::npos) << check.reason;
    EXPECT_NE(check.reason.find("is not installed"), std::string::npos) << check.reason;

    wchar_t program[MAX_PATH + 1] = {};
    ASSERT_NE(GetModuleFileNameW(nullptr, program, MAX_PATH), 0u);
    std::wstring named = program;
    for (wchar_t& c : named) c = static_cast<wchar_t>(towupper(c));  // compared without regard to case
    HKEY key = nullptr;
    // KEY_WOW64_64KEY picks the 64-bit registry view, even in a 32-bit build.
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\livescan", 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_64KEY,
                        nullptr, &key, nullptr) != ERROR_SUCCESS) {
        // GTEST_SKIP returns from the test, so the handle and the waiting script are released
        // first.
        Os().CloseHandle(handle);
        done.Set();
        GTEST_SKIP() << "the setting can be written only by an administrator";
    }
    const auto set = [&](const std::wstring& value) {
        // The size is in bytes and includes the terminating null: with two-byte characters, a
        // value of 3 characters is stored as 8 bytes.
        RegSetValueExW(key, L"TrustedPipeServer", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    };
    set(named);
    EXPECT_TRUE(Os().CheckPipeServer(handle).trusted) << "the program the setting names";
    set(named.substr(0, named.rfind(L'\\') + 1));
    EXPECT_FALSE(Os().CheckPipeServer(handle).trusted) << "its folder is not the program";
    set(named + L"x");
    // One character too many must fail as well, so a match on the beginning of the path is not
    // enough.
    EXPECT_FALSE(Os().CheckPipeServer(handle).trusted);
    RegDeleteValueW(key, L"TrustedPipeServer");
    RegCloseKey(key);
    // The same open handle gets a new answer after each change, so the setting is looked up at
    // every check.
    EXPECT_FALSE(Os().CheckPipeServer(handle).trusted) << "the setting gone";

    Os().CloseHandle(handle);
    done.Set();
}

}  // namespace
}  // namespace livescan
