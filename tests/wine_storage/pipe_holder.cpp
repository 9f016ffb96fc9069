// A client of the proxy service that speaks its messages itself, for the
// tests of the service's shares and its log.
//
//   pipe_holder hold N PATH FOLDER
//       opens N connections, one after another, and has the service open
//       the device PATH on each; FOLDER\ready is made once all are tried.
//       They are then left idle, and watched, until FOLDER\stop appears.
//       The connections held and refused are written before FOLDER\ready,
//       those evicted at the end.
//   pipe_holder commands N PATH SECONDS
//       one connection: the device PATH opened, N INQUIRYs and one beep
//       (vendor command 0x0008), each asking a time limit of SECONDS, the
//       device closed.
//
// The figures go to standard output as "name value" lines: for hold, the
// connections held (the device opened), refused (the open went unanswered)
// and evicted (ended by the service while idle); for commands, those
// answered and the time taken in milliseconds.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <string>
#include <vector>

namespace {

constexpr char kPipe[] = "\\\\.\\PIPE\\QiraUkey";
constexpr DWORD kLongestWaitMs = 10000;
constexpr DWORD kLongestHoldMs = 120000;

using Bytes = std::vector<std::uint8_t>;

void Put32(std::uint8_t* at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint32_t Get32(const std::uint8_t* at) {
    return static_cast<std::uint32_t>(at[0]) | (static_cast<std::uint32_t>(at[1]) << 8) |
           (static_cast<std::uint32_t>(at[2]) << 16) | (static_cast<std::uint32_t>(at[3]) << 24);
}

Bytes Request(std::uint8_t kind, const Bytes& payload) {
    Bytes request(8 + payload.size(), 0);
    request[0] = 0x7E;
    request[1] = kind;
    Put32(&request[4], static_cast<std::uint32_t>(payload.size()));
    for (std::size_t i = 0; i < payload.size(); ++i) request[8 + i] = payload[i];
    return request;
}

Bytes Open(const std::string& path) {
    Bytes payload(path.begin(), path.end());
    payload.push_back(0);
    return Request(32, payload);
}

Bytes Execute(std::uint32_t direction, std::initializer_list<std::uint8_t> block, std::uint32_t length,
              std::uint32_t seconds) {
    Bytes payload(28, 0);
    Put32(&payload[0], direction);
    std::size_t at = 4;
    for (std::uint8_t b : block) payload[at++] = b;
    Put32(&payload[20], length);
    Put32(&payload[24], seconds);
    return Request(33, payload);
}

struct Connection {
    HANDLE pipe = INVALID_HANDLE_VALUE;
    HANDLE event = nullptr;
    OVERLAPPED watch{};
    std::uint8_t byte = 0;
    bool watched = false;

    bool Connect() {
        // Wine's wait for an instance does not wait: while every instance is
        // connected for a moment it fails at once, and is asked again; so
        // is an instance taken between the wait and the open.
        const DWORD start = GetTickCount();
        for (;;) {
            if (WaitNamedPipeA(kPipe, 2000)) {
                pipe = CreateFileA(kPipe, GENERIC_READ | FILE_WRITE_DATA, 0, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
                if (pipe != INVALID_HANDLE_VALUE) break;
            }
            const DWORD error = GetLastError();
            if ((error != ERROR_SEM_TIMEOUT && error != ERROR_PIPE_BUSY) || GetTickCount() - start > 2000) return false;
            Sleep(5);
        }
        event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        return event != nullptr;
    }
    void Close() {
        if (watched) {
            CancelIoEx(pipe, &watch);
            DWORD moved = 0;
            GetOverlappedResult(pipe, &watch, &moved, TRUE);
        }
        if (pipe != INVALID_HANDLE_VALUE) CloseHandle(pipe);
        if (event != nullptr) CloseHandle(event);
        pipe = INVALID_HANDLE_VALUE;
        event = nullptr;
    }
    bool Transfer(std::uint8_t* data, DWORD length, bool write, DWORD& moved) {
        OVERLAPPED ov{};
        ov.hEvent = event;
        ResetEvent(event);
        moved = 0;
        const BOOL started =
            write ? WriteFile(pipe, data, length, nullptr, &ov) : ReadFile(pipe, data, length, nullptr, &ov);
        if (!started && GetLastError() != ERROR_IO_PENDING) return false;
        if (WaitForSingleObject(event, kLongestWaitMs) != WAIT_OBJECT_0) {
            CancelIoEx(pipe, &ov);
            GetOverlappedResult(pipe, &ov, &moved, TRUE);
            return false;
        }
        return GetOverlappedResult(pipe, &ov, &moved, FALSE) != 0;
    }
    // Sends `request` and takes its whole reply; true when it succeeded.
    bool Ask(Bytes request) {
        DWORD moved = 0;
        if (!Transfer(request.data(), static_cast<DWORD>(request.size()), true, moved) || moved != request.size()) {
            return false;
        }
        Bytes reply(66048);
        std::size_t got = 0;
        while (got < 12 || got < 12 + std::size_t{Get32(&reply[8])}) {
            if (!Transfer(reply.data() + got, static_cast<DWORD>(reply.size() - got), false, moved) || moved == 0) {
                return false;
            }
            got += moved;
        }
        return reply[0] == 0x40 && reply[1] == request[1] && Get32(&reply[4]) == 0;
    }
    // From now on nothing is written: a read waits for the service to end
    // the connection.
    void Watch() {
        watch = OVERLAPPED{};
        watch.hEvent = event;
        ResetEvent(event);
        watched = ReadFile(pipe, &byte, 1, nullptr, &watch) || GetLastError() == ERROR_IO_PENDING;
    }
    bool Ended() { return watched && WaitForSingleObject(event, 0) == WAIT_OBJECT_0; }
};

bool Exists(const std::string& path) {
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

int Hold(int count, const std::string& path, const std::string& folder) {
    std::list<Connection> connections;  // a watched OVERLAPPED stays where it is
    int held = 0, refused = 0;
    for (int i = 0; i < count; ++i) {
        connections.emplace_back();
        Connection& c = connections.back();
        if (c.Connect() && c.Ask(Open(path))) {
            ++held;
            c.Watch();
        } else {
            ++refused;
            c.Close();
        }
    }
    std::printf("process %lu\nheld %d\nrefused %d\n", GetCurrentProcessId(), held, refused);
    HANDLE ready = CreateFileA((folder + "\\ready").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (ready != INVALID_HANDLE_VALUE) CloseHandle(ready);
    const DWORD start = GetTickCount();
    while (!Exists(folder + "\\stop") && GetTickCount() - start < kLongestHoldMs) Sleep(20);
    int evicted = 0;
    for (Connection& c : connections) {
        if (c.Ended()) ++evicted;
        c.Close();
    }
    std::printf("evicted %d\n", evicted);
    return 0;
}

int Commands(int count, const std::string& path, std::uint32_t seconds) {
    Connection c;
    if (!c.Connect() || !c.Ask(Open(path))) {
        std::fprintf(stderr, "the device could not be opened\n");
        return 1;
    }
    const DWORD start = GetTickCount();
    int answered = 0;
    for (int i = 0; i < count; ++i) answered += c.Ask(Execute(1, {0x12, 0, 0, 0, 36}, 36, seconds)) ? 1 : 0;
    answered += c.Ask(Execute(0, {0xFF, 0x08, 0x01}, 0, seconds)) ? 1 : 0;
    const DWORD took = GetTickCount() - start;
    c.Ask(Request(34, {}));
    c.Close();
    std::printf("answered %d\nms %lu\n", answered, took);
    return answered == count + 1 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    if (argc == 5 && std::strcmp(argv[1], "hold") == 0) return Hold(std::atoi(argv[2]), argv[3], argv[4]);
    if (argc == 5 && std::strcmp(argv[1], "commands") == 0) {
        return Commands(std::atoi(argv[2]), argv[3], static_cast<std::uint32_t>(std::strtoul(argv[4], nullptr, 10)));
    }
    std::fprintf(stderr, "usage: pipe_holder hold N PATH FOLDER | pipe_holder commands N PATH SECONDS\n");
    return 2;
}
