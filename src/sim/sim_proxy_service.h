// A simulated proxy service on the simulated platform's named pipes. It
// speaks the proxy messages, opens the simulated storage device that a client
// names (whatever the interface's open result: it has more rights than the
// library), one device per connection, and carries the command blocks to it.
// Faults on demand: a busy or unopenable pipe, replies that are refused,
// malformed, oversized, cut into pieces, stalled, or cut off by a connection
// or a whole service that goes away.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/sim/sim_platform.h"

namespace livescan::sim {

// How the service spoils the reply to one request.
struct ReplyFault {
    enum class Kind {
        Status,          // the reply is a failure with status `value`, no data
        Marker,          // byte 0 of the reply is `value`
        WrongKind,       // byte 1 of the reply is `value`
        DataLength,      // the reply announces and carries `value` data bytes
                         // (the device's answer cut, or padded with 0xA5)
        Stall,           // only the first `value` bytes are sent; the rest never comes
        DropConnection,  // the first `value` bytes are sent, then this connection breaks
        StopService,     // the first `value` bytes are sent, then the whole service goes away
    };
    Kind kind;
    std::uint32_t value = 0;
};

class SimProxyService final : public PipeServer {
public:
    // Who serves the pipe: the installed service (the service manager
    // reports its process), or another process that took the pipe's name,
    // speaking the protocol in full (a squatter, or a copy of the service in
    // a console).
    enum class Role { InstalledService, OtherProcess };
    static constexpr std::uint32_t kServiceProcess = 700;
    static constexpr char kServiceProgram[] = "C:\\Program Files\\livescan\\proxy_service.exe";
    static constexpr std::uint32_t kOtherProcess = 4242;
    static constexpr char kOtherProgram[] = "C:\\Users\\Public\\proxy_service.exe";

    // Serves `pipeName` on the simulated platform until Stop or the
    // platform's Reset.
    static std::shared_ptr<SimProxyService> Start(const std::string& pipeName, Role role = Role::InstalledService);
    // The pipe is no longer served; open connections break (and the
    // installed service is no longer running).
    void Stop();

    // --- faults ---
    void SetBusy(bool busy);                 // no free instance: WaitPipe fails
    void SetRefuseConnections(bool refuse);  // the pipe cannot be opened
    // Every reply is handed over in pieces of these sizes, the last size
    // repeating; empty: each reply in one piece.
    void SetPieces(std::vector<std::uint32_t> sizes);
    // Spoils the reply to the `n`th request from now (1: the next one).
    void InjectFault(int n, ReplyFault fault);
    // The next reply is held back, as by a service that froze, until
    // ReleaseReplies() or the client's stop; WaitForHeldReply() returns once
    // a client is waiting for it.
    void HoldReplies();
    // Takes every request and answers none, as a service that has hung.
    void Freeze(bool frozen);
    void WaitForHeldReply();
    void ReleaseReplies();
    // Ends every open connection, as the service does with one it evicts:
    // the client's next request finds its link lost.
    void BreakConnections();

    // --- record ---
    struct Request {
        int connection;                   // 1 for the first connection accepted
        std::vector<std::uint8_t> bytes;  // as the client wrote it
    };
    std::vector<Request> Requests() const;
    void ClearRequests();
    std::vector<std::string> OpenedPaths() const;  // paths opened, in order
    int Connections() const;                       // accepted since Start
    int LiveConnections() const;                   // not yet closed by their client

    // --- PipeServer ---
    Process ServerProcess() const override;
    bool Available() override;
    std::unique_ptr<Connection> Connect() override;

    struct State;
    explicit SimProxyService(std::shared_ptr<State> state);

private:
    std::shared_ptr<State> state_;
};

}  // namespace livescan::sim
