// The proxy service's end of the pipe (tools/proxy_service/pipe_server_win32)
// on the system's real named pipes, serving the simulated platform's devices
// under a pipe name of the test's own: the access list a client meets, the
// bounds on what one process and one connection may hold, and a stop.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/win32_api.h"
// After the system header, which they rely on.
#include <aclapi.h>
#include <sddl.h>

#include "device/proxy_protocol.h"
#include "pipe_server_win32.h"
#include "platform/sim/sim_platform.h"
#include "platform_gate.h"
#include "proxy_messages.h"
#include "sim/sim_storage_device.h"

namespace livescan {
namespace {

using namespace proxy;
using proxy_service::PipeServer;
using proxy_service::ServerOptions;
using namespace proxy_messages;

std::string UniquePipeName() {
    static std::atomic<int> counter{0};
    return "\\\\.\\pipe\\livescan-proxy-test-" + std::to_string(GetCurrentProcessId()) + "-" +
           std::to_string(counter++);
}

enum class Got { Reply, Closed, TimedOut };

// A client's end of one connection, with every wait bounded.
class Client {
public:
    explicit Client(const std::string& name) {
        if (!WaitNamedPipeA(name.c_str(), NMPWAIT_USE_DEFAULT_WAIT)) return;
        // The rights the library asks for.
        pipe_ = CreateFileA(name.c_str(), GENERIC_READ | FILE_WRITE_DATA, 0, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
        event_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    }
    ~Client() { Close(); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool Opened() const { return pipe_ != INVALID_HANDLE_VALUE; }
    HANDLE handle() const { return pipe_; }
    void Close() {
        if (pipe_ != INVALID_HANDLE_VALUE) CloseHandle(pipe_);
        if (event_ != nullptr) CloseHandle(event_);
        pipe_ = INVALID_HANDLE_VALUE;
        event_ = nullptr;
    }

    // True when all of `bytes` went into the pipe.
    bool Send(const Bytes& bytes) {
        DWORD moved = 0;
        return Transfer(const_cast<std::uint8_t*>(bytes.data()), static_cast<DWORD>(bytes.size()), true, 10000,
                        moved) == Got::Reply &&
               moved == bytes.size();
    }

    // One whole reply: its 12-byte header and the data it announces. Bytes
    // of the replies after it that came with it are kept for the next call.
    Got Receive(Bytes& reply, DWORD timeoutMs = 10000) {
        std::vector<std::uint8_t> piece(kProxyMessageBytes);
        for (;;) {
            if (pending_.size() >= kReplyHeaderBytes) {
                const std::size_t whole = kReplyHeaderBytes + Get32(&pending_[kReplyDataLengthAt]);
                if (pending_.size() >= whole) {
                    reply.assign(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(whole));
                    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(whole));
                    return Got::Reply;
                }
            }
            DWORD moved = 0;
            const Got result = Transfer(piece.data(), static_cast<DWORD>(piece.size()), false, timeoutMs, moved);
            if (result != Got::Reply) return result;
            pending_.insert(pending_.end(), piece.begin(), piece.begin() + moved);
        }
    }

    // Sends `request` and takes its reply; true when it succeeded.
    bool Ask(const Bytes& request) {
        Bytes reply;
        return Send(request) && Receive(reply) == Got::Reply && reply[0] == kReplyMarker && reply[1] == request[1] &&
               Get32(&reply[kReplyStatusAt]) == 0;
    }

private:
    Got Transfer(std::uint8_t* data, DWORD length, bool write, DWORD timeoutMs, DWORD& moved) {
        moved = 0;
        if (pipe_ == INVALID_HANDLE_VALUE) return Got::Closed;
        OVERLAPPED ov{};
        ov.hEvent = event_;
        ResetEvent(event_);
        const BOOL started =
            write ? WriteFile(pipe_, data, length, nullptr, &ov) : ReadFile(pipe_, data, length, nullptr, &ov);
        if (!started && GetLastError() != ERROR_IO_PENDING) return Got::Closed;
        if (WaitForSingleObject(event_, timeoutMs) != WAIT_OBJECT_0) {
            CancelIoEx(pipe_, &ov);
            GetOverlappedResult(pipe_, &ov, &moved, TRUE);
            return Got::TimedOut;
        }
        return GetOverlappedResult(pipe_, &ov, &moved, FALSE) ? Got::Reply : Got::Closed;
    }

    HANDLE pipe_ = INVALID_HANDLE_VALUE;
    HANDLE event_ = nullptr;
    Bytes pending_;
};

class ProxyPipeTest : public ::testing::Test {
protected:
    sim::SimPlatform& sim = sim::SimPlatform::Instance();
    proxy_service::PlatformGate gate{sim};
    ServerOptions options;
    std::unique_ptr<PipeServer> server;
    std::thread serving;
    std::shared_ptr<sim::SimStorageDevice> device;

    std::mutex logGuard;
    std::vector<std::string> log;

    void SetUp() override {
        sim.Reset();
        device = std::make_shared<sim::SimStorageDevice>(
            sim::ParamsModel(sim::MakeParams(kSensor256x360, 256, 360, 500, 500)));
        sim::StorageInterface entry;
        entry.path = "dev";
        entry.usb = sim::MakersStorageUsb("1");
        entry.device = device;
        sim.AddStorage(InterfaceClass::Disk, entry);
        options.gate = &gate;
        options.pipeName = UniquePipeName();
        options.log = [this](const std::string& line) {
            std::lock_guard<std::mutex> hold(logGuard);
            log.push_back(line);
        };
    }

    void Start() {
        server = std::make_unique<PipeServer>(options);
        ASSERT_TRUE(server->Listen());
        serving = std::thread([this] { server->Serve(); });
    }

    void StopServer() {
        if (!server) return;
        server->Stop();
        if (serving.joinable()) serving.join();
    }

    void TearDown() override {
        StopServer();
        sim.Reset();
    }

    int LogLinesStartingWith(const std::string& prefix) {
        std::lock_guard<std::mutex> hold(logGuard);
        int n = 0;
        for (const std::string& line : log) n += line.compare(0, prefix.size(), prefix) == 0 ? 1 : 0;
        return n;
    }
};

// Another local user's process, as near as a token of this one can come:
// logged on and authenticated, with the administrators' group (and its own
// user, where the system allows that) for denying only. Wine keeps a token's
// user enabled, so the check below does not rest on it: the access list
// names no user, and the descriptor it is checked in is owned by the system.
HANDLE AnotherLocalUser() {
    HANDLE own = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ALL_ACCESS, &own)) return nullptr;
    DWORD size = 0;
    GetTokenInformation(own, TokenUser, nullptr, 0, &size);
    std::vector<std::uint8_t> user(size);
    PSID administrators = nullptr;
    HANDLE restricted = nullptr;
    HANDLE impersonation = nullptr;
    if (size != 0 && GetTokenInformation(own, TokenUser, user.data(), size, &size) &&
        ConvertStringSidToSidA("BA", &administrators)) {
        SID_AND_ATTRIBUTES disabled[2] = {};
        disabled[0].Sid = administrators;
        disabled[1].Sid = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
        if (CreateRestrictedToken(own, 0, 2, disabled, 0, nullptr, 0, nullptr, &restricted)) {
            DuplicateTokenEx(restricted, TOKEN_QUERY | TOKEN_IMPERSONATE, nullptr, SecurityIdentification,
                             TokenImpersonation, &impersonation);
            CloseHandle(restricted);
        }
    }
    if (administrators != nullptr) LocalFree(administrators);
    CloseHandle(own);
    return impersonation;
}

// The attributes a token gives the group `sddl` ("AU", "BA"...); 0 when it
// has no such group.
DWORD GroupAttributes(HANDLE token, const char* sddl) {
    DWORD size = 0;
    GetTokenInformation(token, TokenGroups, nullptr, 0, &size);
    std::vector<std::uint8_t> buffer(size);
    PSID wanted = nullptr;
    DWORD attributes = 0;
    if (size != 0 && GetTokenInformation(token, TokenGroups, buffer.data(), size, &size) &&
        ConvertStringSidToSidA(sddl, &wanted)) {
        const auto* groups = reinterpret_cast<TOKEN_GROUPS*>(buffer.data());
        for (DWORD i = 0; i < groups->GroupCount; ++i) {
            if (EqualSid(groups->Groups[i].Sid, wanted)) attributes = groups->Groups[i].Attributes;
        }
    }
    if (wanted != nullptr) LocalFree(wanted);
    return attributes;
}

TEST_F(ProxyPipeTest, ALocalClientIsGrantedReadAndWriteDataAndNeverANewInstance) {
    Start();
    Client client(options.pipeName);
    ASSERT_TRUE(client.Opened()) << "GENERIC_READ | FILE_WRITE_DATA opens the pipe";

    // The access list as the live pipe holds it, read through the client's
    // own handle (READ_CONTROL is among a client's rights).
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR live = nullptr;
    ASSERT_EQ(GetSecurityInfo(client.handle(), SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                              nullptr, &live),
              static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_NE(dacl, nullptr);
    char* text = nullptr;
    ASSERT_TRUE(ConvertSecurityDescriptorToStringSecurityDescriptorA(live, SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                                     &text, nullptr));
    std::printf("the pipe's access list: %s\n", text);
    LocalFree(text);

    // Owned, as the installed service's pipe is, by the system account, so
    // that neither the owner's entry nor an owner's implicit rights are
    // mixed into what the list grants a client.
    PSID system = nullptr;
    ASSERT_TRUE(ConvertStringSidToSidA("SY", &system));
    SECURITY_DESCRIPTOR checked;
    ASSERT_TRUE(InitializeSecurityDescriptor(&checked, SECURITY_DESCRIPTOR_REVISION));
    ASSERT_TRUE(SetSecurityDescriptorOwner(&checked, system, FALSE));
    ASSERT_TRUE(SetSecurityDescriptorGroup(&checked, system, FALSE));
    ASSERT_TRUE(SetSecurityDescriptorDacl(&checked, TRUE, dacl, FALSE));

    HANDLE other = AnotherLocalUser();
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(GroupAttributes(other, "AU") & SE_GROUP_ENABLED, static_cast<DWORD>(SE_GROUP_ENABLED));
    ASSERT_EQ(GroupAttributes(other, "BA") & (SE_GROUP_ENABLED | SE_GROUP_USE_FOR_DENY_ONLY),
              static_cast<DWORD>(SE_GROUP_USE_FOR_DENY_ONLY));
    // This process, as every process under Wine, runs as an administrator.
    HANDLE self = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_DUPLICATE | TOKEN_QUERY, &self));
    HANDLE administrator = nullptr;
    ASSERT_TRUE(DuplicateToken(self, SecurityIdentification, &administrator));
    CloseHandle(self);
    ASSERT_NE(GroupAttributes(administrator, "BA") & SE_GROUP_ENABLED, 0u);

    GENERIC_MAPPING files = {FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE, FILE_ALL_ACCESS};
    struct Case {
        const char* name;
        HANDLE token;
        DWORD desired;
        bool granted;
        DWORD rights;  // what AccessCheck grants, when it does
    };
    const Case cases[] = {
        {"a client's rights", other, proxy_service::kClientPipeRights, true, 0x12008B},
        {"as the library opens it", other, GENERIC_READ | FILE_WRITE_DATA, true, 0x12008B},
        {"all it may have", other, MAXIMUM_ALLOWED, true, 0x12008B},
        {"a new instance", other, FILE_CREATE_PIPE_INSTANCE, false, 0},
        {"read and write (with FILE_APPEND_DATA, the same bit)", other, GENERIC_READ | GENERIC_WRITE, false, 0},
        {"changing the access list", other, WRITE_DAC, false, 0},
        {"taking ownership", other, WRITE_OWNER, false, 0},
        {"attributes", other, FILE_WRITE_ATTRIBUTES, false, 0},
        {"an administrator", administrator, FILE_CREATE_PIPE_INSTANCE, true, FILE_CREATE_PIPE_INSTANCE},
    };
    for (const Case& c : cases) {
        DWORD desired = c.desired;
        MapGenericMask(&desired, &files);
        PRIVILEGE_SET privileges{};
        DWORD privilegesSize = sizeof privileges;
        DWORD granted = 0;
        BOOL status = FALSE;
        ASSERT_TRUE(AccessCheck(&checked, c.token, desired, &files, &privileges, &privilegesSize, &granted, &status))
            << c.name << ": error " << GetLastError();
        EXPECT_EQ(status != FALSE, c.granted) << c.name;
        if (c.granted) {
            EXPECT_EQ(granted, c.rights) << c.name << std::hex << ": granted 0x" << granted;
        }
        std::printf("%-55s desired 0x%08lx: %s 0x%08lx\n", c.name, desired, status ? "granted" : "refused", granted);
    }
    CloseHandle(other);
    CloseHandle(administrator);
    LocalFree(system);
    LocalFree(live);
}

TEST_F(ProxyPipeTest, NoInstanceCanBeAddedBesideTheServicesOwn) {
    Start();
    // Even with every right to the pipe, as this process has: the service
    // made all the instances the pipe may ever have.
    HANDLE squatter = CreateNamedPipeA(options.pipeName.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE,
                                       PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, nullptr);
    const DWORD error = GetLastError();
    EXPECT_EQ(squatter, INVALID_HANDLE_VALUE);
    if (squatter != INVALID_HANDLE_VALUE) CloseHandle(squatter);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_PIPE_BUSY));

    // Nor can a second service take the name.
    PipeServer second(options);
    EXPECT_FALSE(second.Listen());
    EXPECT_NE(second.Failure().find("serves a pipe of that name already"), std::string::npos) << second.Failure();
}

// A service that finds its pipe's name taken does not start beside the
// program holding it (Wine does not refuse the first instance of a name that
// is taken, so the service looks first), and says who holds it.
TEST_F(ProxyPipeTest, TheServiceDoesNotStartBesideAnotherServerOfItsPipe) {
    HANDLE squatter = CreateNamedPipeA(options.pipeName.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE,
                                       PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, nullptr);
    ASSERT_NE(squatter, INVALID_HANDLE_VALUE);
    PipeServer refused(options);
    EXPECT_FALSE(refused.Listen());
    const std::string holder = "process " + std::to_string(GetCurrentProcessId());
    EXPECT_NE(refused.Failure().find(holder), std::string::npos) << refused.Failure();
    EXPECT_NE(refused.Failure().find("does not start beside it"), std::string::npos) << refused.Failure();
    // Every instance of the squatter's taken, too.
    Client taken(options.pipeName);
    PipeServer alsoRefused(options);
    EXPECT_FALSE(alsoRefused.Listen());
    CloseHandle(squatter);
    taken.Close();
    Start();
    Client client(options.pipeName);
    EXPECT_TRUE(client.Ask(OpenRequest("dev"))) << "once the name is free the service serves";
}

TEST_F(ProxyPipeTest, OneProcessHoldsAtMostItsShareAndEveryRefusalIsLogged) {
    options.limits.perProcess = 3;
    Start();
    const Bytes close = Request(kKindClose);
    std::vector<std::unique_ptr<Client>> clients;
    int served = 0;
    for (int i = 0; i < 8; ++i) {
        clients.push_back(std::make_unique<Client>(options.pipeName));
        ASSERT_TRUE(clients.back()->Opened()) << i << ": error " << GetLastError();
        // A refused client's open succeeds, but the service has ended the
        // connection by the time it asks anything: the library sees its
        // open request fail and passes the device over.
        if (clients.back()->Ask(close)) ++served;
    }
    EXPECT_EQ(served, 3);
    const std::string refused = "refused a connection of process " + std::to_string(GetCurrentProcessId());
    EXPECT_EQ(LogLinesStartingWith(refused), 3) << "five refusals: three written, two counted";

    // A connection that ends gives its place back.
    clients[0]->Close();
    bool servedAgain = false;
    for (int attempt = 0; attempt < 50 && !servedAgain; ++attempt) {
        Client next(options.pipeName);
        servedAgain = next.Ask(close);
        if (!servedAgain) Sleep(20);
    }
    EXPECT_TRUE(servedAgain);

    clients.clear();
    StopServer();
    std::lock_guard<std::mutex> hold(logGuard);
    bool counted = false;
    for (const std::string& line : log) {
        if (line.rfind(refused, 0) == 0 && line.find("more like it within") != std::string::npos) counted = true;
    }
    EXPECT_TRUE(counted) << "the repeats were counted when the service stopped";
}

// One instance always listens: the connection that takes the last one
// evicts the connection idle longest, and is refused while none has been
// idle long enough. Every eviction and refusal is in the log.
TEST_F(ProxyPipeTest, TheLastFreeInstanceEvictsTheConnectionIdleLongest) {
    options.limits.instances = 4;
    options.limits.perProcess = 4;
    options.limits.perUser = 4;
    options.limits.evictIdleMs = 400;
    Start();
    const std::string pid = std::to_string(GetCurrentProcessId());
    std::vector<std::unique_ptr<Client>> holders;
    for (int i = 0; i < 3; ++i) {
        holders.push_back(std::make_unique<Client>(options.pipeName));
        ASSERT_TRUE(holders.back()->Ask(OpenRequest("dev"))) << i;
        Sleep(50);
    }
    // At once, none has been idle for 400 ms: the newcomer is refused.
    Client early(options.pipeName);
    ASSERT_TRUE(early.Opened());
    EXPECT_FALSE(early.Ask(InquiryRequest())) << "refused";
    for (auto& holder : holders) EXPECT_TRUE(holder->Ask(InquiryRequest())) << "the holders keep theirs";

    // Idle long enough: the first holder, idle longest, makes room.
    Sleep(300);
    ASSERT_TRUE(holders[1]->Ask(InquiryRequest()));
    ASSERT_TRUE(holders[2]->Ask(InquiryRequest()));
    Sleep(250);
    Client late(options.pipeName);
    ASSERT_TRUE(late.Opened());
    EXPECT_TRUE(late.Ask(OpenRequest("dev")));
    Bytes reply;
    EXPECT_EQ(holders[0]->Receive(reply, 5000), Got::Closed) << "evicted";
    EXPECT_TRUE(holders[1]->Ask(InquiryRequest())) << "idle, but not the longest";
    EXPECT_TRUE(holders[2]->Ask(InquiryRequest()));
    EXPECT_TRUE(WaitNamedPipeA(options.pipeName.c_str(), 1000)) << "an instance listens";

    EXPECT_EQ(LogLinesStartingWith("refused a connection of process " + pid), 1);
    EXPECT_EQ(LogLinesStartingWith("dropped a connection of process " + pid + ": evicted, idle for"), 1);
    EXPECT_EQ(sim.OpenHandles(), 3) << "the evicted connection's device was closed";
}

// Under Wine every process is one user: one process stands for it, with a
// share per user below the share per process.
TEST_F(ProxyPipeTest, AUserAtItsShareEvictsItsOwnConnectionIdleLongest) {
    options.limits.perProcess = 4;
    options.limits.perUser = 2;
    options.limits.evictIdleMs = 300;
    Start();
    Client first(options.pipeName);
    ASSERT_TRUE(first.Ask(OpenRequest("dev")));
    Client second(options.pipeName);
    ASSERT_TRUE(second.Ask(OpenRequest("dev")));
    Client third(options.pipeName);
    EXPECT_FALSE(third.Ask(OpenRequest("dev"))) << "none of the user's idle yet";
    Sleep(450);
    ASSERT_TRUE(second.Ask(InquiryRequest()));
    Client fourth(options.pipeName);
    EXPECT_TRUE(fourth.Ask(OpenRequest("dev")));
    Bytes reply;
    EXPECT_EQ(first.Receive(reply, 5000), Got::Closed);
    EXPECT_TRUE(second.Ask(InquiryRequest()));
    EXPECT_EQ(
        LogLinesStartingWith("dropped a connection of process " + std::to_string(GetCurrentProcessId()) + ": evicted"),
        1);
}

// Four devices that stall with a command each no longer hold the service:
// each holds its own lane, and a fifth device is served beside them.
TEST_F(ProxyPipeTest, StalledDevicesHoldOnlyThemselves) {
    HANDLE release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::atomic<int> stalled{0};
    std::vector<std::shared_ptr<sim::SimStorageDevice>> stalling;
    for (int i = 0; i < 4; ++i) {
        auto d = std::make_shared<sim::SimStorageDevice>(
            sim::ParamsModel(sim::MakeParams(kSensor256x360, 256, 360, 500, 500)));
        d->OnCommand([&](const ScsiRequest& request) {
            if (request.cdb[0] != 0x12) return;
            ++stalled;
            WaitForSingleObject(release, 20000);
        });
        sim::StorageInterface entry;
        entry.path = "stall" + std::to_string(i);
        entry.usb = sim::MakersStorageUsb(std::to_string(i + 2));
        entry.device = d;
        sim.AddStorage(InterfaceClass::Disk, entry);
        stalling.push_back(d);
    }
    // All the clients are this process's.
    options.limits.perProcess = 8;
    options.limits.perUser = 8;
    Start();
    std::vector<std::unique_ptr<Client>> stuck;
    for (int i = 0; i < 4; ++i) {
        stuck.push_back(std::make_unique<Client>(options.pipeName));
        ASSERT_TRUE(stuck.back()->Ask(OpenRequest("stall" + std::to_string(i))));
        ASSERT_TRUE(stuck.back()->Send(InquiryRequest()));
    }
    for (int waited = 0; waited < 5000 && stalled.load() < 4; waited += 10) Sleep(10);
    ASSERT_EQ(stalled.load(), 4);
    Client healthy(options.pipeName);
    const DWORD start = GetTickCount();
    EXPECT_TRUE(healthy.Ask(OpenRequest("dev")));
    for (int i = 0; i < 20; ++i) EXPECT_TRUE(healthy.Ask(InquiryRequest()));
    EXPECT_LT(GetTickCount() - start, 5000u);
    SetEvent(release);
    for (auto& client : stuck) {
        Bytes reply;
        EXPECT_EQ(client->Receive(reply), Got::Reply);
    }
    CloseHandle(release);
}

// However many commands a connection forwards, the log has one line for
// them when it ends, naming them by kind and the longest time limit.
TEST_F(ProxyPipeTest, TheCommandsOfAConnectionAreSummarisedNotListed) {
    Start();
    {
        Client client(options.pipeName);
        ASSERT_TRUE(client.Ask(OpenRequest("dev")));
        for (int i = 0; i < 500; ++i) ASSERT_TRUE(client.Ask(InquiryRequest())) << i;
        ASSERT_TRUE(client.Ask(Request(kKindClose)));
    }
    StopServer();
    std::lock_guard<std::mutex> hold(logGuard);
    int summaries = 0;
    for (const std::string& line : log) {
        EXPECT_NE(line.rfind("command ", 0), 0u) << line;
        if (line.find("500 commands forwarded") == std::string::npos) continue;
        ++summaries;
        EXPECT_NE(line.find("ended: 500 commands forwarded in "), std::string::npos) << line;
        EXPECT_NE(line.find("(500 INQUIRY), longest time limit 8 s"), std::string::npos) << line;
    }
    EXPECT_EQ(summaries, 1);
    EXPECT_LT(log.size(), 10u) << "listening, opened, closed, the summary, stopped";
}

TEST_F(ProxyPipeTest, ConnectionsThatKeepTheServiceWaitingAreDroppedAndNoOthers) {
    options.limits.openWithinMs = 600;
    options.limits.requestWithinMs = 600;
    Start();
    const Bytes close = Request(kKindClose);

    Client idle(options.pipeName);
    Client partial(options.pipeName);
    Client holding(options.pipeName);
    Client pieces(options.pipeName);
    ASSERT_TRUE(idle.Opened() && partial.Opened() && holding.Opened() && pieces.Opened());
    const DWORD started = GetTickCount();
    ASSERT_TRUE(partial.Ask(OpenRequest("dev")));
    ASSERT_TRUE(holding.Ask(OpenRequest("dev")));
    ASSERT_TRUE(pieces.Ask(OpenRequest("dev")));
    ASSERT_TRUE(partial.Send(Bytes(close.begin(), close.begin() + 5)));

    // A request in two writes, the second well within the bound.
    const Bytes inquiry = InquiryRequest();
    ASSERT_TRUE(pieces.Send(Bytes(inquiry.begin(), inquiry.begin() + 11)));
    Sleep(50);
    ASSERT_TRUE(pieces.Send(Bytes(inquiry.begin() + 11, inquiry.end())));
    Bytes reply;
    ASSERT_EQ(pieces.Receive(reply), Got::Reply);
    EXPECT_EQ(reply.size(), kReplyHeaderBytes + 36);

    EXPECT_EQ(idle.Receive(reply, 10000), Got::Closed) << "never opened a device";
    EXPECT_GE(GetTickCount() - started, 550u) << "not before its time (GetTickCount moves in steps of 16 ms)";
    EXPECT_EQ(partial.Receive(reply, 10000), Got::Closed) << "a request begun and never finished";

    // Idle for three times the bounds with its device open: still served.
    Sleep(1800);
    EXPECT_TRUE(holding.Ask(close));
    EXPECT_TRUE(holding.Ask(OpenRequest("dev")));
    EXPECT_TRUE(pieces.Ask(close));

    EXPECT_EQ(LogLinesStartingWith("dropped a connection of process " + std::to_string(GetCurrentProcessId()) +
                                   ": no device opened within 600 ms"),
              1);
    EXPECT_EQ(LogLinesStartingWith("dropped a connection of process " + std::to_string(GetCurrentProcessId()) +
                                   ": a request begun was not complete within 600 ms"),
              1);
    EXPECT_EQ(sim.OpenHandles(), 1) << "the dropped connection's device was closed";
}

TEST_F(ProxyPipeTest, RequestsWrittenTogetherAreAnsweredInTurnAndEveryClientFindsAnInstance) {
    Start();
    Bytes together = OpenRequest("dev");
    for (const Bytes& next : {InquiryRequest(), InquiryRequest(), Request(kKindClose)}) {
        together.insert(together.end(), next.begin(), next.end());
    }
    Client client(options.pipeName);
    ASSERT_TRUE(client.Send(together));
    const std::uint8_t kinds[] = {kKindOpen, kKindExecute, kKindExecute, kKindClose};
    for (std::uint8_t kind : kinds) {
        Bytes reply;
        ASSERT_EQ(client.Receive(reply), Got::Reply);
        EXPECT_EQ(reply[1], kind);
        EXPECT_EQ(Get32(&reply[kReplyStatusAt]), 0u);
    }
    client.Close();

    // Connections that come and go as fast as they can: an instance always
    // listens, so none of them finds the pipe missing or busy.
    for (int i = 0; i < 200; ++i) {
        Client brief(options.pipeName);
        ASSERT_TRUE(brief.Opened()) << i << ": error " << GetLastError();
        ASSERT_TRUE(brief.Ask(OpenRequest("dev"))) << i;
    }
    EXPECT_EQ(device->Requests().size(), 2u);
}

TEST_F(ProxyPipeTest, StoppingEndsEveryConnectionAndClosesEveryDevice) {
    HANDLE release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::atomic<bool> inCommand{false};
    device->OnCommand([&](const ScsiRequest&) {
        inCommand = true;
        WaitForSingleObject(release, 10000);
    });
    Start();
    Client idle(options.pipeName);
    Client holding(options.pipeName);
    Client partial(options.pipeName);
    Client busy(options.pipeName);
    ASSERT_TRUE(idle.Opened() && holding.Opened() && partial.Opened() && busy.Opened());
    ASSERT_TRUE(holding.Ask(OpenRequest("dev")));
    ASSERT_TRUE(partial.Ask(OpenRequest("dev")));
    ASSERT_TRUE(partial.Send(Bytes{kRequestMarker, kKindClose}));
    ASSERT_TRUE(busy.Ask(OpenRequest("dev")));
    ASSERT_TRUE(busy.Send(InquiryRequest()));
    while (!inCommand) Sleep(5);
    ASSERT_EQ(sim.OpenHandles(), 3);

    server->Stop();
    for (int waited = 0; waited < 5000 && sim.OpenHandles() > 1; waited += 10) Sleep(10);
    EXPECT_EQ(sim.OpenHandles(), 1) << "the devices not in use are closed at once";
    SetEvent(release);  // the command in flight is waited for
    serving.join();

    Bytes reply;
    for (Client* client : {&idle, &holding, &partial, &busy}) EXPECT_EQ(client->Receive(reply, 5000), Got::Closed);
    EXPECT_EQ(sim.OpenHandles(), 0);
    EXPECT_FALSE(WaitNamedPipeA(options.pipeName.c_str(), NMPWAIT_USE_DEFAULT_WAIT));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND)) << "no instance is left";
    CloseHandle(release);
}

}  // namespace
}  // namespace livescan
