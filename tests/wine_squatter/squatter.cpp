// A process that takes the proxy service's pipe name first: it creates the
// pipe's instances, accepts every client and answers nothing, until killed.
#include <windows.h>

#include <cstdio>

namespace {

constexpr char kPipe[] = "\\\\.\\PIPE\\QiraUkey";

DWORD WINAPI Hold(void* pipe) {
    // Takes what the client writes and never replies.
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(static_cast<HANDLE>(pipe), buffer, sizeof buffer, &got, nullptr)) {
    }
    CloseHandle(static_cast<HANDLE>(pipe));
    return 0;
}

}  // namespace

int main() {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    bool first = true;
    for (;;) {
        // An instance for every client, and a long default wait for them.
        HANDLE pipe = CreateNamedPipeA(kPipe, PIPE_ACCESS_DUPLEX | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
                                       PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, PIPE_UNLIMITED_INSTANCES, 65536,
                                       65536, 600000, nullptr);
        if (pipe == INVALID_HANDLE_VALUE) {
            std::printf("cannot create the pipe (error %lu)\n", GetLastError());
            return 1;
        }
        if (first) std::printf("squatting\n");
        first = false;
        if (ConnectNamedPipe(pipe, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED) {
            HANDLE thread = CreateThread(nullptr, 0, Hold, pipe, 0, nullptr);
            if (thread != nullptr) CloseHandle(thread);
        } else {
            CloseHandle(pipe);
        }
    }
}
