#include "pipe_server_win32.h"

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <vector>

#include "device_lanes.h"
#include "platform/win32/win32_api.h"
// After the system header, which they rely on.
#include <sddl.h>

namespace livescan::proxy_service {

namespace {

using namespace proxy;

// How long a client's WaitNamedPipeA may wait for a free instance.
constexpr DWORD kDefaultWaitMs = 2000;
// How long a stopping service waits for device commands still running.
constexpr std::uint64_t kStopGraceMs = 5000;
// The longest the pipe thread sleeps: held refusal counts are written at
// least this often once their window has ended.
constexpr DWORD kHousekeepingMs = 1000;
// An instance that could not listen is tried again after this time, one
// whose connection failed to come about after the shorter one.
constexpr std::uint64_t kRelistenMs = 1000;
constexpr std::uint64_t kReconnectMs = 100;
// A connection that keeps forwarding commands has them summarised in the
// log this often; each connection's remainder when it ends.
constexpr std::uint64_t kSummaryEveryMs = 60000;

std::string Upper(std::string text) {
    for (char& c : text) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    return text;
}

// The SID of the user a client process runs as; empty when it cannot be
// told (the process has gone, or does not let itself be asked).
std::string TokenUserOf(DWORD processId) {
    std::string user;
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
    if (process == nullptr) return user;
    HANDLE token = nullptr;
    if (OpenProcessToken(process, TOKEN_QUERY, &token)) {
        DWORD size = 0;
        GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        if (size != 0 && size <= 4096) {
            std::vector<std::uint64_t> buffer(size / sizeof(std::uint64_t) + 1);
            char* text = nullptr;
            if (GetTokenInformation(token, TokenUser, buffer.data(), size, &size) &&
                ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
                user = text;
                LocalFree(text);
            }
        }
        CloseHandle(token);
    }
    CloseHandle(process);
    return user;
}

// Who holds the pipe's name, as far as a client can tell.
std::string HolderOf(const std::string& name) {
    HANDLE pipe = CreateFileA(name.c_str(), FILE_READ_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE) return "another process";
    ULONG server = 0;
    const bool known = GetNamedPipeServerProcessId(pipe, &server) != 0 && server != 0;
    CloseHandle(pipe);
    if (!known) return "another process";
    std::string who = "process " + std::to_string(server);
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, server);
    if (process != nullptr) {
        char path[MAX_PATH + 1] = {};
        DWORD length = MAX_PATH;
        if (QueryFullProcessImageNameA(process, 0, path, &length)) who += std::string(" (") + path + ")";
        CloseHandle(process);
    }
    return who;
}

// True when a pipe of this name exists already: some instance of it
// listens, or all are connected. (Wine does not refuse a first instance of
// a name that is taken, so this is asked before the service makes its own.)
bool NameTaken(const std::string& name) {
    if (WaitNamedPipeA(name.c_str(), 1)) return true;
    return GetLastError() != ERROR_FILE_NOT_FOUND;
}

// Network users never; the system, administrators and the pipe's owner (the
// account that makes the instances, which needs to be allowed to) have every
// right; every local user that has logged on may connect for reading and
// writing (kClientPipeRights) and nothing more. S-1-3-4 is the owner's own
// entry: it takes the place of the rights an owner otherwise has implicitly.
std::string PipeAccess() {
    char clients[16];
    std::snprintf(clients, sizeof clients, "0x%lX", kClientPipeRights);
    return std::string("D:P(D;;GA;;;NU)(A;;GA;;;SY)(A;;GA;;;BA)(A;;GA;;;S-1-3-4)(A;;") + clients + ";;;AU)";
}

std::uint64_t Now() {
    return GetTickCount64();
}

std::vector<std::uint8_t> FailureReply(const std::vector<std::uint8_t>& request) {
    std::vector<std::uint8_t> reply(kReplyHeaderBytes, 0);
    reply[0] = kReplyMarker;
    reply[1] = request.size() >= 2 ? request[1] : 0;
    Put32(&reply[kReplyStatusAt], 1);
    return reply;
}

// Completion keys: what a completion packet is about.
constexpr ULONG_PTR kPipeKey = 1;  // an operation on an instance
constexpr ULONG_PTR kJobKey = 2;   // a worker has handled an instance's request
constexpr ULONG_PTR kStopKey = 3;  // Stop was called

struct Instance;

struct Operation {
    OVERLAPPED overlapped{};  // first: the packet's OVERLAPPED pointer is the operation's
    Instance* owner = nullptr;
};

enum class Phase {
    Closed,     // no operation; not listening
    Listening,  // ConnectNamedPipe pending
    Reading,    // ReadFile pending
    Working,    // the request is with a worker
    Writing,    // WriteFile of the reply pending
    Dropping,   // the pending operation is being cancelled; the connection ends with it
};

// One pipe instance and the connection it holds. Only the pipe thread
// touches it, except `session`, `request`, `reply` and the job's flags, which the
// lane running the instance's job uses while the phase is Working.
struct Instance {
    HANDLE pipe = INVALID_HANDLE_VALUE;
    Operation io;   // the one pipe operation in flight
    Operation job;  // the worker's "done"
    Phase phase = Phase::Closed;
    std::uint64_t relistenAt = 0;

    bool connected = false;
    std::uint64_t id = 0;  // the connection's number, counted over the service's run
    std::uint32_t process = 0;
    std::string user;
    std::uint64_t connectedAt = 0;
    std::uint64_t idleSince = 0;     // when it last had a request answered, or connected
    std::uint64_t summarisedAt = 0;  // the start of what its next summary line covers
    std::atomic<bool> jobBegun{false};
    std::atomic<bool> jobDone{false};
    std::unique_ptr<ProxySession> session;
    RequestFramer framer;
    ConnectionClock clock;
    std::vector<std::uint8_t> buffer;
    std::vector<std::uint8_t> request;
    std::vector<std::uint8_t> reply;
    std::size_t replied = 0;
};

Instance* OwnerOf(OVERLAPPED* overlapped) {
    return reinterpret_cast<Operation*>(overlapped)->owner;
}

}  // namespace

struct PipeServer::Core : std::enable_shared_from_this<PipeServer::Core> {
    explicit Core(ServerOptions o)
        : options(std::move(o)),
          port(CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1)),
          refusals([this](const std::string& line) { Write(line); }) {}
    ~Core();

    ServerOptions options;
    HANDLE port;
    std::atomic<bool> stopAsked{false};
    std::vector<std::unique_ptr<Instance>> instances;
    RepeatFilter refusals;
    DeviceLanes lanes;
    bool stopping = false;
    std::uint64_t stopBy = 0;
    std::uint64_t connections = 0;
    int framesStarted = 0;
    std::string failure;

    void Write(const std::string& line) {
        if (options.log) options.log(line);
    }
    void Note(LogKind kind, const std::string& line) {
        if (kind == LogKind::Refusal) {
            refusals.Refusal(line, Now());
        } else {
            Write(line);
        }
    }
    void Fail(const std::string& line) {
        failure = line;
        Write(line);
    }

    bool Listen();
    void Serve();

    // The pipe thread's steps.
    void StartListening(Instance& instance);
    void Connected(Instance& instance, bool connected, DWORD error);
    bool Admitted(Instance& instance, std::uint32_t process, const std::string& user);
    void Summarise(Instance& instance, std::uint64_t now, bool ended);
    void StartReading(Instance& instance);
    void Read(Instance& instance, bool ok, DWORD bytes);
    void Continue(Instance& instance);
    void Handed(Instance& instance);
    void StartWriting(Instance& instance);
    void Wrote(Instance& instance, bool ok, DWORD bytes);
    void Drop(Instance& instance, const std::string& why);
    void End(Instance& instance);
    void Completed(Instance& instance, bool ok, DWORD bytes, DWORD error);
    void BeginStop();
    bool AllClosed() const;
    DWORD NextWait(std::uint64_t now) const;
    void Sweep(std::uint64_t now);
    void Finish();

    enum class Injected { None, Drop, Exit, Hold };
    Injected InjectedFault(const std::vector<std::uint8_t>& request);

    // The lane a request of `instance` goes to: its device's.
    static std::string LaneOf(const Instance& instance);
    static void Work(const std::shared_ptr<Core>& core, Instance& instance);
};

PipeServer::Core::~Core() {
    // The sessions first: closing a device writes to the log.
    for (auto& instance : instances) instance->session.reset();
    for (auto& instance : instances) {
        if (instance->pipe != INVALID_HANDLE_VALUE) CloseHandle(instance->pipe);
    }
    if (port != nullptr) CloseHandle(port);
}

bool PipeServer::Core::Listen() {
    if (port == nullptr) {
        Fail("cannot make the completion port (error " + std::to_string(GetLastError()) + ")");
        return false;
    }
    SECURITY_ATTRIBUTES security{};
    security.nLength = sizeof security;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(PipeAccess().c_str(), SDDL_REVISION_1, &descriptor,
                                                              nullptr)) {
        // Without its access list the pipe would take the system's default,
        // which is not this service's to choose.
        Fail("cannot build the pipe's access list (error " + std::to_string(GetLastError()) + ")");
        return false;
    }
    security.lpSecurityDescriptor = descriptor;

    if (NameTaken(options.pipeName)) {
        Fail("cannot serve " + options.pipeName + ": " + HolderOf(options.pipeName) +
             " serves a pipe of that name already; the service does not start beside it");
        LocalFree(descriptor);
        return false;
    }
    const int count = options.limits.instances;
    for (int i = 0; i < count; ++i) {
        // The first instance claims the name: if another program holds it,
        // the service does not start rather than share it. Exactly `count`
        // instances may ever exist, so once all are made nobody, whatever
        // their rights, can add one.
        const DWORD openMode = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (i == 0 ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
        HANDLE pipe = CreateNamedPipeA(options.pipeName.c_str(), openMode,
                                       PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                                       static_cast<DWORD>(count), kProxyMessageBytes, kProxyMessageBytes,
                                       kDefaultWaitMs, &security);
        if (pipe == INVALID_HANDLE_VALUE) {
            if (i == 0) {
                const DWORD error = GetLastError();
                // Another program took the name between the look and the making.
                Fail(error == ERROR_ACCESS_DENIED || error == ERROR_PIPE_BUSY
                         ? "cannot serve " + options.pipeName + ": " + HolderOf(options.pipeName) +
                               " serves a pipe of that name already; the service does not start beside it"
                         : "cannot create the pipe (error " + std::to_string(error) + ")");
                LocalFree(descriptor);
                return false;
            }
            Write("only " + std::to_string(i) + " of " + std::to_string(count) +
                  " pipe instances could be made (error " + std::to_string(GetLastError()) + ")");
            break;
        }
        if (CreateIoCompletionPort(pipe, port, kPipeKey, 0) == nullptr) {
            Fail("cannot attach a pipe instance to the completion port (error " + std::to_string(GetLastError()) + ")");
            CloseHandle(pipe);
            if (i == 0) {
                LocalFree(descriptor);
                return false;
            }
            break;
        }
        auto instance = std::make_unique<Instance>();
        instance->pipe = pipe;
        instance->io.owner = instance.get();
        instance->job.owner = instance.get();
        instances.push_back(std::move(instance));
    }
    LocalFree(descriptor);
    const ServiceLimits& l = options.limits;
    Write("listening on " + options.pipeName + ": " + std::to_string(instances.size()) +
          " instances, one kept free, at most " + std::to_string(l.perProcess) + " connections per process and " +
          std::to_string(l.perUser) + " per user, a connection idle for " + std::to_string(l.evictIdleMs) +
          " ms evicted when room is needed, a device opened within " + std::to_string(l.openWithinMs) +
          " ms, a request completed within " + std::to_string(l.requestWithinMs) + " ms");
    return true;
}

// --- the lanes ---

std::string PipeServer::Core::LaneOf(const Instance& instance) {
    if (instance.session->HoldsDevice()) return Upper(instance.session->DevicePath());
    // An open goes to the lane of the device it names: its INQUIRY may be
    // the first a stalled device never answers.
    const std::vector<std::uint8_t>& request = instance.request;
    if (request.size() > kRequestHeaderBytes + 1 && request[1] == kKindOpen && request.back() == 0) {
        return Upper(std::string(reinterpret_cast<const char*>(request.data() + kRequestHeaderBytes)));
    }
    return {};
}

void PipeServer::Core::Work(const std::shared_ptr<Core>& core, Instance& instance) {
    instance.jobBegun = true;
    try {
        instance.reply = instance.session->Handle(instance.request);
    } catch (...) {
        // Out of memory for this request: the client is answered with a
        // failure, as for any request that could not be carried out.
        try {
            instance.reply = FailureReply(instance.request);
        } catch (...) {
            instance.reply.clear();
        }
    }
    instance.jobDone = true;
    PostQueuedCompletionStatus(core->port, 0, kJobKey, &instance.job.overlapped);
}

// --- the pipe thread ---

void PipeServer::Core::StartListening(Instance& instance) {
    if (stopping) {
        instance.phase = Phase::Closed;
        return;
    }
    for (int attempt = 0; attempt < 3; ++attempt) {
        instance.io.overlapped = OVERLAPPED{};
        instance.phase = Phase::Listening;
        const BOOL done = ConnectNamedPipe(instance.pipe, &instance.io.overlapped);
        const DWORD error = done ? ERROR_SUCCESS : GetLastError();
        // A packet follows a call that succeeded or is pending.
        if (done || error == ERROR_IO_PENDING) return;
        if (error == ERROR_PIPE_CONNECTED) {
            // A client came between the disconnect and this call; no packet
            // follows, so the connection is announced as one would be.
            if (PostQueuedCompletionStatus(port, 0, kPipeKey, &instance.io.overlapped)) return;
            DisconnectNamedPipe(instance.pipe);
            continue;
        }
        if (error == ERROR_NO_DATA) {
            // That client has gone already.
            DisconnectNamedPipe(instance.pipe);
            continue;
        }
        Note(LogKind::Refusal, "a pipe instance cannot listen (error " + std::to_string(error) + ")");
        break;
    }
    instance.phase = Phase::Closed;
    instance.relistenAt = Now() + kRelistenMs;
}

void PipeServer::Core::Connected(Instance& instance, bool connected, DWORD error) {
    if (stopping) {
        DisconnectNamedPipe(instance.pipe);
        instance.phase = Phase::Closed;
        return;
    }
    if (!connected) {
        // Not a connection after all; the instance rests a moment before it
        // listens again, so that a fault that repeats cannot keep this
        // thread turning.
        Note(LogKind::Refusal, "a pipe instance failed to take a connection (error " + std::to_string(error) + ")");
        DisconnectNamedPipe(instance.pipe);
        instance.phase = Phase::Closed;
        instance.relistenAt = Now() + kReconnectMs;
        return;
    }
    ULONG process = 0;
    if (!GetNamedPipeClientProcessId(instance.pipe, &process)) process = 0;  // the unknown share one share
    std::string user;
    try {
        user = process != 0 ? TokenUserOf(process) : std::string();
        if (!Admitted(instance, process, user)) {
            DisconnectNamedPipe(instance.pipe);
            StartListening(instance);
            return;
        }
        instance.session = std::make_unique<ProxySession>(
            *options.gate, [this](LogKind kind, const std::string& line) { Note(kind, line); });
        instance.buffer.resize(kProxyMessageBytes);
        instance.user = user;
    } catch (...) {
        instance.session.reset();
        Note(LogKind::Refusal, "refused a connection: out of memory");
        DisconnectNamedPipe(instance.pipe);
        StartListening(instance);
        return;
    }
    const std::uint64_t now = Now();
    instance.connected = true;
    instance.id = ++connections;
    instance.process = process;
    instance.connectedAt = now;
    instance.idleSince = now;
    instance.summarisedAt = now;
    instance.framer = RequestFramer();
    instance.clock = ConnectionClock(options.limits);
    instance.clock.Connected(now);
    StartReading(instance);
}

// Decides on the new connection of `instance`, evicting another if it must
// make room; false when it is refused.
bool PipeServer::Core::Admitted(Instance& instance, std::uint32_t process, const std::string& user) {
    std::vector<HeldConnection> held;
    for (const auto& other : instances) {
        // One being dropped is on its way out and holds nothing any more.
        if (other.get() == &instance || !other->connected || other->phase == Phase::Dropping) continue;
        const bool busy = other->phase != Phase::Reading || other->framer.Holds();
        held.push_back(HeldConnection{other->id, other->process, other->user, busy, other->idleSince});
    }
    const std::uint64_t now = Now();
    const Admission admission = Admit(held, process, user, now, options.limits);
    if (!admission.admitted) {
        Note(LogKind::Refusal, "refused a connection of " + ClientName(process, user) + ": " + admission.why);
        return false;
    }
    if (admission.evict) {
        for (auto& other : instances) {
            if (!other->connected || other->id != *admission.evict) continue;
            Drop(*other, "evicted, idle for " + std::to_string((now - other->idleSince) / 1000) +
                             " s or more: " + admission.why);
            break;
        }
    }
    return true;
}

// The commands `instance` forwarded since its last summary, as one line;
// `ended` for the last of its connection.
void PipeServer::Core::Summarise(Instance& instance, std::uint64_t now, bool ended) {
    if (!instance.session || instance.session->Tally().Empty()) return;
    const std::string who = "connection " + std::to_string(instance.id) + " of " +
                            ClientName(instance.process, instance.user) + (ended ? " ended: " : ": ");
    Write(who + instance.session->Tally().Take(now - instance.summarisedAt));
    instance.summarisedAt = now;
}

void PipeServer::Core::StartReading(Instance& instance) {
    instance.io.overlapped = OVERLAPPED{};
    instance.phase = Phase::Reading;
    if (ReadFile(instance.pipe, instance.buffer.data(), static_cast<DWORD>(instance.buffer.size()), nullptr,
                 &instance.io.overlapped)) {
        return;
    }
    const DWORD error = GetLastError();
    if (error == ERROR_IO_PENDING || error == ERROR_MORE_DATA) return;
    End(instance);  // the client has gone
}

void PipeServer::Core::Read(Instance& instance, bool ok, DWORD bytes) {
    if (!ok) {
        End(instance);  // the client has gone
        return;
    }
    instance.framer.Append(instance.buffer.data(), bytes);
    Continue(instance);
}

// Takes the next whole request from what has arrived, or reads on.
void PipeServer::Core::Continue(Instance& instance) {
    switch (instance.framer.Next(instance.request)) {
    case RequestFramer::Step::NeedMore:
        if (instance.framer.Holds()) instance.clock.PartlyArrived(Now());
        StartReading(instance);
        return;
    case RequestFramer::Step::Malformed:
        Note(LogKind::Refusal,
             "dropped a connection of process " + std::to_string(instance.process) + ": its bytes are not requests");
        End(instance);
        return;
    case RequestFramer::Step::Request: break;
    }
    switch (InjectedFault(instance.request)) {
    case Injected::Exit:
        Write("exiting mid-frame, as asked");
        TerminateProcess(GetCurrentProcess(), 0);
        return;
    case Injected::Drop:
        Write("dropping the connection mid-frame, as asked");
        End(instance);
        return;
    case Injected::Hold:
        // The request is never carried out; a read stays pending, so the
        // connection ends when the client closes it.
        Write("holding a request mid-frame unanswered, as asked");
        StartReading(instance);
        return;
    case Injected::None: break;
    }
    instance.clock.Working(Now());
    instance.phase = Phase::Working;
    instance.jobBegun = false;
    instance.jobDone = false;
    std::shared_ptr<Core> self = shared_from_this();
    if (!lanes.Run(LaneOf(instance), [self, &instance] { Work(self, instance); })) {
        Note(LogKind::Refusal, "dropped a connection of process " + std::to_string(instance.process) +
                                   ": no thread to carry its request");
        instance.phase = Phase::Reading;
        End(instance);
    }
}

void PipeServer::Core::Handed(Instance& instance) {
    if (stopping || instance.reply.empty()) {
        End(instance);
        return;
    }
    instance.clock.Worked(Now(), instance.session->HoldsDevice());
    instance.replied = 0;
    StartWriting(instance);
}

void PipeServer::Core::StartWriting(Instance& instance) {
    instance.io.overlapped = OVERLAPPED{};
    instance.phase = Phase::Writing;
    const DWORD left = static_cast<DWORD>(instance.reply.size() - instance.replied);
    if (WriteFile(instance.pipe, instance.reply.data() + instance.replied, left, nullptr, &instance.io.overlapped)) {
        return;
    }
    if (GetLastError() == ERROR_IO_PENDING) return;
    End(instance);
}

void PipeServer::Core::Wrote(Instance& instance, bool ok, DWORD bytes) {
    if (!ok || bytes == 0) {
        End(instance);
        return;
    }
    instance.replied += bytes;
    if (instance.replied < instance.reply.size()) {
        StartWriting(instance);
        return;
    }
    instance.clock.Replied();
    instance.idleSince = Now();
    Continue(instance);
}

void PipeServer::Core::Drop(Instance& instance, const std::string& why) {
    Note(LogKind::Refusal, "dropped a connection of process " + std::to_string(instance.process) + ": " + why);
    instance.phase = Phase::Dropping;
    // When the operation has completed already its packet is on its way:
    // either way the connection ends when that packet arrives.
    CancelIoEx(instance.pipe, &instance.io.overlapped);
}

// The connection is over: the commands it forwarded are summarised, its
// device is closed, and the instance listens again.
void PipeServer::Core::End(Instance& instance) {
    Summarise(instance, Now(), true);
    if (instance.session) instance.session->End();
    instance.session.reset();
    instance.connected = false;
    instance.process = 0;
    instance.user.clear();
    instance.framer = RequestFramer();
    instance.request.clear();
    instance.reply.clear();
    DisconnectNamedPipe(instance.pipe);
    StartListening(instance);
}

void PipeServer::Core::Completed(Instance& instance, bool ok, DWORD bytes, DWORD error) {
    switch (instance.phase) {
    case Phase::Listening: Connected(instance, ok || error == ERROR_PIPE_CONNECTED, error); return;
    case Phase::Reading: Read(instance, ok || error == ERROR_MORE_DATA, bytes); return;
    case Phase::Writing: Wrote(instance, ok, bytes); return;
    case Phase::Dropping: End(instance); return;
    case Phase::Working:
    case Phase::Closed: return;  // no operation of its own was pending
    }
}

void PipeServer::Core::BeginStop() {
    if (stopping) return;
    stopping = true;
    stopBy = Now() + kStopGraceMs;
    for (auto& instance : instances) {
        switch (instance->phase) {
        case Phase::Reading:
        case Phase::Writing: instance->phase = Phase::Dropping; [[fallthrough]];
        case Phase::Listening:
            // The packet of the cancelled operation ends the connection, or
            // the wait for one.
            CancelIoEx(instance->pipe, &instance->io.overlapped);
            break;
        case Phase::Dropping:  // being cancelled already
        case Phase::Working:   // ends when its worker hands it back
        case Phase::Closed: break;
        }
    }
}

bool PipeServer::Core::AllClosed() const {
    for (const auto& instance : instances) {
        if (instance->phase != Phase::Closed) return false;
    }
    return true;
}

DWORD PipeServer::Core::NextWait(std::uint64_t now) const {
    std::uint64_t next = now + kHousekeepingMs;
    if (stopping && stopBy < next) next = stopBy;
    for (const auto& instance : instances) {
        if (instance->phase == Phase::Reading || instance->phase == Phase::Writing) {
            ConnectionClock::Why why;
            const auto at = instance->clock.DropAt(why);
            if (at && *at < next) next = *at;
        } else if (instance->phase == Phase::Closed && !stopping && instance->relistenAt < next) {
            next = instance->relistenAt;
        }
    }
    return next <= now ? 0 : static_cast<DWORD>(next - now);
}

void PipeServer::Core::Sweep(std::uint64_t now) {
    for (auto& instance : instances) {
        if (instance->connected && now - instance->summarisedAt >= kSummaryEveryMs) Summarise(*instance, now, false);
        if (instance->phase == Phase::Reading || instance->phase == Phase::Writing) {
            ConnectionClock::Why why;
            const auto at = instance->clock.DropAt(why);
            if (at && *at <= now) Drop(*instance, DropReason(why, options.limits));
        } else if (instance->phase == Phase::Closed && !stopping && instance->relistenAt <= now) {
            StartListening(*instance);
        }
    }
    refusals.Flush(now);
}

void PipeServer::Core::Serve() {
    for (auto& instance : instances) StartListening(*instance);
    if (stopAsked.load()) BeginStop();

    for (;;) {
        std::uint64_t now = Now();
        if (stopping && (AllClosed() || now >= stopBy)) break;
        DWORD bytes = 0;
        ULONG_PTR key = 0;
        OVERLAPPED* overlapped = nullptr;
        const BOOL ok = GetQueuedCompletionStatus(port, &bytes, &key, &overlapped, NextWait(now));
        const DWORD error = ok ? ERROR_SUCCESS : GetLastError();
        if (overlapped != nullptr && key == kPipeKey) {
            Completed(*OwnerOf(overlapped), ok != 0, bytes, error);
        } else if (overlapped != nullptr && key == kJobKey) {
            Handed(*OwnerOf(overlapped));
        } else if (ok && key == kStopKey) {
            BeginStop();
        }
        Sweep(Now());
    }
    Finish();
}

void PipeServer::Core::Finish() {
    // Requests not yet begun are dropped; those with a device are waited
    // for a little longer (the grace has mostly passed already).
    const int running = lanes.Stop(1000);
    for (auto& instance : instances) {
        if (instance->phase == Phase::Working && instance->jobBegun && !instance->jobDone) {
            // Its lane still has the session; it is freed with the rest of
            // the server once that lane lets go.
            continue;
        }
        Summarise(*instance, Now(), true);
        if (instance->session) instance->session->End();
        instance->session.reset();
    }
    if (running != 0) Write("stopped with " + std::to_string(running) + " device commands still running");
    for (auto& instance : instances) {
        if (instance->pipe != INVALID_HANDLE_VALUE) CloseHandle(instance->pipe);
        instance->pipe = INVALID_HANDLE_VALUE;
    }
    refusals.FlushAll();
    Write("stopped");
}

PipeServer::Core::Injected PipeServer::Core::InjectedFault(const std::vector<std::uint8_t>& request) {
    constexpr std::size_t block = kRequestHeaderBytes + kExecBlockAt;
    if (options.dropAtFrame == 0 && options.exitAtFrame == 0 && options.stallFrames == 0) return Injected::None;
    if (request.size() < kRequestHeaderBytes + kExecuteHeaderBytes || request[1] != kKindExecute) {
        return Injected::None;
    }
    if (request[block] != 0xFF || request[block + 1] != 0x04) return Injected::None;
    const std::uint8_t chunk = request[block + 3];
    if (chunk == 0) {
        ++framesStarted;
        return Injected::None;
    }
    if (chunk == 1 && framesStarted == options.exitAtFrame) return Injected::Exit;
    if (chunk == 1 && framesStarted == options.dropAtFrame) return Injected::Drop;
    if (chunk == 1 && options.stallFrames > 0 && framesStarted % options.stallFrames == 0) return Injected::Hold;
    return Injected::None;
}

// --- the interface ---

PipeServer::PipeServer(ServerOptions options) : core_(std::make_shared<Core>(std::move(options))) {
}

PipeServer::~PipeServer() = default;

bool PipeServer::Listen() {
    return core_->Listen();
}

const std::string& PipeServer::Failure() const {
    return core_->failure;
}

void PipeServer::Serve() {
    core_->Serve();
}

void PipeServer::Stop() {
    core_->stopAsked = true;
    if (core_->port != nullptr) PostQueuedCompletionStatus(core_->port, 0, kStopKey, nullptr);
}

}  // namespace livescan::proxy_service
