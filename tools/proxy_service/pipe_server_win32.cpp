#include "pipe_server_win32.h"

#include <thread>
#include <vector>

#include "platform/win32/win32_api.h"
// After the system header, which it relies on.
#include <sddl.h>

#include "device/proxy_protocol.h"

namespace livescan::proxy_service {

namespace {

// How long a client's WaitNamedPipeA may wait for a free instance. A new
// instance is made as soon as one is taken, so the wait is short in practice.
constexpr DWORD kDefaultWaitMs = 2000;

// Local users may connect for reading and writing (the library opens the
// pipe so); network users never; the system and administrators own it.
constexpr char kPipeAccess[] = "D:(D;;GA;;;NU)(A;;GA;;;SY)(A;;GA;;;BA)(A;;GRGW;;;AU)";

std::atomic<int> framesStarted{0};

enum class Injected { None, Drop, Exit };

Injected InjectedFault(const ServerOptions& options, const std::vector<std::uint8_t>& request) {
    using namespace proxy;
    constexpr std::size_t block = kRequestHeaderBytes + kExecBlockAt;
    if (request.size() < kRequestHeaderBytes + kExecuteHeaderBytes || request[1] != kKindExecute) return Injected::None;
    if (request[block] != 0xFF || request[block + 1] != 0x04) return Injected::None;
    const std::uint8_t chunk = request[block + 3];
    if (chunk == 0) {
        ++framesStarted;
        return Injected::None;
    }
    const int frame = framesStarted.load();
    if (chunk == 1 && frame == options.exitAtFrame) return Injected::Exit;
    if (chunk == 1 && frame == options.dropAtFrame) return Injected::Drop;
    return Injected::None;
}

void Note(const ServerOptions& options, const std::string& line) {
    if (options.log) options.log(line);
}

bool WriteAll(HANDLE pipe, const std::vector<std::uint8_t>& bytes) {
    DWORD written = 0;
    return WriteFile(pipe, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
           written == bytes.size();
}

void ServeConnection(HANDLE pipe, const ServerOptions* options) {
    {
        ProxySession session(*options->gate, [options](LogKind, const std::string& line) { Note(*options, line); });
        RequestFramer framer;
        std::vector<std::uint8_t> buffer(kProxyMessageBytes);
        std::vector<std::uint8_t> request;
        bool serving = true;
        while (serving) {
            DWORD got = 0;
            if (!ReadFile(pipe, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr) &&
                GetLastError() != ERROR_MORE_DATA) {
                break;  // the client has gone
            }
            framer.Append(buffer.data(), got);
            for (;;) {
                const RequestFramer::Step step = framer.Next(request);
                if (step == RequestFramer::Step::NeedMore) break;
                if (step == RequestFramer::Step::Malformed) {
                    Note(*options, "refused: the client's bytes are not requests; connection ended");
                    serving = false;
                    break;
                }
                const Injected fault = InjectedFault(*options, request);
                if (fault == Injected::Exit) {
                    Note(*options, "exiting mid-frame, as asked");
                    TerminateProcess(GetCurrentProcess(), 0);
                }
                if (fault == Injected::Drop) {
                    Note(*options, "dropping the connection mid-frame, as asked");
                    serving = false;
                    break;
                }
                if (!WriteAll(pipe, session.Handle(request))) {
                    serving = false;
                    break;
                }
            }
        }
    }
    DisconnectNamedPipe(pipe);
    CloseHandle(pipe);
}

}  // namespace

bool RunPipeServer(const ServerOptions& options, const std::atomic<bool>& stop) {
    SECURITY_ATTRIBUTES security{};
    security.nLength = sizeof security;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (ConvertStringSecurityDescriptorToSecurityDescriptorA(kPipeAccess, SDDL_REVISION_1, &descriptor, nullptr)) {
        security.lpSecurityDescriptor = descriptor;
    } else {
        Note(options, "the pipe's access list could not be built; the system's default applies");
    }

    bool first = true;
    bool created = true;
    while (!stop.load()) {
        // The first instance claims the name: if another program holds it,
        // the service does not start rather than share it.
        HANDLE pipe = CreateNamedPipeA(kProxyPipeName, PIPE_ACCESS_DUPLEX | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
                                       PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                                       PIPE_UNLIMITED_INSTANCES, kProxyMessageBytes, kProxyMessageBytes, kDefaultWaitMs,
                                       &security);
        if (pipe == INVALID_HANDLE_VALUE) {
            if (first) {
                Note(options, "cannot create the pipe (error " + std::to_string(GetLastError()) + ")");
                created = false;
                break;
            }
            Sleep(100);
            continue;
        }
        if (first) Note(options, std::string("listening on ") + kProxyPipeName);
        first = false;
        const bool connected = ConnectNamedPipe(pipe, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED;
        if (stop.load() || !connected) {
            CloseHandle(pipe);
            continue;
        }
        try {
            std::thread(ServeConnection, pipe, &options).detach();
        } catch (...) {
            CloseHandle(pipe);
        }
    }
    if (descriptor != nullptr) LocalFree(descriptor);
    return created;
}

void WakePipeServer() {
    HANDLE self = CreateFileA(kProxyPipeName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
    if (self != INVALID_HANDLE_VALUE) CloseHandle(self);
}

}  // namespace livescan::proxy_service
