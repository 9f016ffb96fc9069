// One client process that floods the proxy service: it opens far more
// connections than one process may hold, never opens a device, and keeps
// every handle it gets. Each connection is probed with a close request (which
// needs no device): a connection the service took answers it, one it refused
// does not. The connections it took are then watched until the service
// drops them.
//
//   pipe_flood BURST PAUSE_MS FOLDER
//
// BURST connections at once, then one every PAUSE_MS until the file
// FOLDER\stop appears (and at least until every connection of the burst has
// been dropped, or 20 s have passed). FOLDER\ready is made after the burst.
// The figures go to standard output as "name value" lines; every time is in
// milliseconds from the start.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <list>
#include <string>

namespace {

constexpr char kPipe[] = "\\\\.\\PIPE\\QiraUkey";
constexpr DWORD kLongestRun = 20000;
// Refused connections beyond this many are closed at once.
constexpr std::size_t kKeptOpen = 2000;

struct Connection {
    HANDLE pipe = INVALID_HANDLE_VALUE;
    HANDLE event = nullptr;
    OVERLAPPED watch{};
    std::uint8_t byte = 0;
    DWORD openedAt = 0;
    bool held = false;  // taken by the service and not yet dropped
};

struct Figures {
    int attempts = 0;
    int busy = 0;  // no instance could be had or opened
    int accepted = 0;
    int refused = 0;
    int mostHeld = 0;
    int dropped = 0;
    DWORD firstDrop = 0xFFFFFFFF;
    DWORD lastDrop = 0;
    DWORD lastAttempt = 0;
    DWORD stopSeen = 0;
};

bool Exists(const std::string& path) {
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Writes the probe and waits for its reply; true when one came.
bool Answered(HANDLE pipe, HANDLE event) {
    const std::uint8_t close[8] = {0x7E, 34, 0, 0, 0, 0, 0, 0};
    std::uint8_t reply[64];
    for (int step = 0; step < 2; ++step) {
        OVERLAPPED ov{};
        ov.hEvent = event;
        ResetEvent(event);
        const BOOL started = step == 0 ? WriteFile(pipe, close, sizeof close, nullptr, &ov)
                                       : ReadFile(pipe, reply, sizeof reply, nullptr, &ov);
        if (!started && GetLastError() != ERROR_IO_PENDING) return false;
        DWORD moved = 0;
        if (WaitForSingleObject(event, 10000) != WAIT_OBJECT_0) {
            CancelIoEx(pipe, &ov);
            GetOverlappedResult(pipe, &ov, &moved, TRUE);
            return false;
        }
        if (!GetOverlappedResult(pipe, &ov, &moved, FALSE)) return false;
        if (step == 1) return moved >= 12 && reply[0] == 0x40 && reply[1] == 34;
    }
    return false;
}

// A list: a connection's OVERLAPPED must stay where it is while its read is
// pending.
using Connections = std::list<Connection>;

void Attempt(Connections& connections, Figures& figures, DWORD start) {
    ++figures.attempts;
    figures.lastAttempt = GetTickCount() - start;
    if (!WaitNamedPipeA(kPipe, NMPWAIT_USE_DEFAULT_WAIT)) {
        ++figures.busy;
        return;
    }
    Connection c;
    c.pipe = CreateFileA(kPipe, GENERIC_READ | FILE_WRITE_DATA, 0, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
    if (c.pipe == INVALID_HANDLE_VALUE) {
        ++figures.busy;
        return;
    }
    c.openedAt = GetTickCount() - start;
    c.event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!Answered(c.pipe, c.event)) {
        ++figures.refused;
        if (connections.size() < kKeptOpen) {
            connections.push_back(c);  // kept open, as a careless flood keeps it
        } else {
            CloseHandle(c.pipe);
            CloseHandle(c.event);
        }
        return;
    }
    ++figures.accepted;
    // From now on nothing is written: a read, on the connection in its place
    // in the list, waits for the service to drop the connection.
    connections.push_back(c);
    Connection& kept = connections.back();
    kept.watch.hEvent = kept.event;
    ResetEvent(kept.event);
    if (ReadFile(kept.pipe, &kept.byte, 1, nullptr, &kept.watch) || GetLastError() == ERROR_IO_PENDING) {
        kept.held = true;
    }
}

void Watch(Connections& connections, Figures& figures, DWORD start) {
    int held = 0;
    for (Connection& c : connections) {
        if (!c.held) continue;
        if (WaitForSingleObject(c.event, 0) == WAIT_OBJECT_0) {
            c.held = false;
            ++figures.dropped;
            const DWORD after = GetTickCount() - start - c.openedAt;
            if (after < figures.firstDrop) figures.firstDrop = after;
            if (after > figures.lastDrop) figures.lastDrop = after;
        } else {
            ++held;
        }
    }
    if (held > figures.mostHeld) figures.mostHeld = held;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: pipe_flood BURST PAUSE_MS FOLDER\n");
        return 2;
    }
    const int burst = std::atoi(argv[1]);
    const DWORD pause = static_cast<DWORD>(std::atoi(argv[2]));
    const std::string folder = argv[3];
    const DWORD start = GetTickCount();
    Connections connections;
    Figures figures;

    for (int i = 0; i < burst; ++i) {
        Attempt(connections, figures, start);
        Watch(connections, figures, start);
    }
    const int burstAccepted = figures.accepted;
    HANDLE ready = CreateFileA((folder + "\\ready").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (ready != INVALID_HANDLE_VALUE) CloseHandle(ready);

    // Keeps up the pressure until told to stop, and at least until the
    // burst's connections have all been dropped.
    while (GetTickCount() - start < kLongestRun && (figures.stopSeen == 0 || figures.dropped < burstAccepted)) {
        Attempt(connections, figures, start);
        Watch(connections, figures, start);
        if (figures.stopSeen == 0 && Exists(folder + "\\stop")) figures.stopSeen = GetTickCount() - start;
        Sleep(pause);
    }
    Watch(connections, figures, start);

    std::printf("process %lu\n", GetCurrentProcessId());
    std::printf("attempts %d\nbusy %d\naccepted %d\nrefused %d\nmost_held %d\n", figures.attempts, figures.busy,
                figures.accepted, figures.refused, figures.mostHeld);
    std::printf("dropped %d\nfirst_drop_ms %lu\nlast_drop_ms %lu\n", figures.dropped,
                figures.dropped ? figures.firstDrop : 0, figures.lastDrop);
    std::printf("stop_seen_ms %lu\nlast_attempt_ms %lu\nrun_ms %lu\n", figures.stopSeen, figures.lastAttempt,
                GetTickCount() - start);
    for (Connection& c : connections) {
        if (c.held) CancelIoEx(c.pipe, &c.watch);
        if (c.held) {
            DWORD moved = 0;
            GetOverlappedResult(c.pipe, &c.watch, &moved, TRUE);
        }
        CloseHandle(c.pipe);
        CloseHandle(c.event);
    }
    return 0;
}
