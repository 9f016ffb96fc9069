#include "sim/sim_proxy_service.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

#include "device/proxy_protocol.h"
#include "sim/sim_storage_device.h"

namespace livescan::sim {

using namespace proxy;

namespace {

// What one connection holds: the device it opened and the reply bytes not
// yet read by the client.
struct Link {
    int id = 0;
    bool broken = false;
    bool deviceOpen = false;
    std::shared_ptr<SimStorageEndpoint> device;  // null: opens, every command fails
    std::deque<std::vector<std::uint8_t>> pieces;
};

std::vector<std::uint8_t> Reply(std::uint8_t kind, std::uint32_t status, const std::vector<std::uint8_t>& data = {}) {
    std::vector<std::uint8_t> reply(kReplyHeaderBytes + data.size());
    reply[0] = kReplyMarker;
    reply[1] = kind;
    Put32(&reply[kReplyStatusAt], status);
    Put32(&reply[kReplyDataLengthAt], static_cast<std::uint32_t>(data.size()));
    std::copy(data.begin(), data.end(), reply.begin() + kReplyHeaderBytes);
    return reply;
}

enum class After { Nothing, Drop, StopService };

After Spoil(std::vector<std::uint8_t>& reply, const ReplyFault& fault) {
    switch (fault.kind) {
    case ReplyFault::Kind::Status: reply = Reply(reply[1], fault.value); return After::Nothing;
    case ReplyFault::Kind::Marker: reply[0] = static_cast<std::uint8_t>(fault.value); return After::Nothing;
    case ReplyFault::Kind::WrongKind: reply[1] = static_cast<std::uint8_t>(fault.value); return After::Nothing;
    case ReplyFault::Kind::DataLength:
        reply.resize(kReplyHeaderBytes + fault.value, 0xA5);
        Put32(&reply[kReplyDataLengthAt], fault.value);
        return After::Nothing;
    case ReplyFault::Kind::Stall:
    case ReplyFault::Kind::DropConnection:
    case ReplyFault::Kind::StopService:
        reply.resize(std::min<std::size_t>(reply.size(), fault.value));
        return fault.kind == ReplyFault::Kind::Stall            ? After::Nothing
               : fault.kind == ReplyFault::Kind::DropConnection ? After::Drop
                                                                : After::StopService;
    }
    return After::Nothing;
}

}  // namespace

struct SimProxyService::State {
    mutable std::mutex mutex;
    std::string pipeName;
    Role role = Role::InstalledService;
    bool stopped = false;
    bool busy = false;
    bool refuse = false;
    bool frozen = false;
    std::vector<std::uint32_t> pieceSizes;
    std::map<int, ReplyFault> faults;  // by request number since Start
    int requestsSeen = 0;
    std::vector<Request> requests;
    std::vector<std::string> opened;
    int connections = 0;
    int live = 0;
    std::vector<std::weak_ptr<Link>> links;
    bool holdNext = false;
    bool held = false;
    std::condition_variable heldChanged;

    void BreakAllLocked() {
        for (auto& weak : links) {
            if (auto link = weak.lock()) link->broken = true;
        }
    }

    // Answers one request as a well-behaved service would.
    std::vector<std::uint8_t> Serve(Link& link, const std::uint8_t* data, std::uint32_t length);

    void Queue(Link& link, std::vector<std::uint8_t> reply) {
        std::size_t at = 0, index = 0;
        while (at < reply.size()) {
            std::size_t size = reply.size() - at;
            if (!pieceSizes.empty()) {
                size = std::min<std::size_t>(
                    size, std::max<std::uint32_t>(1, pieceSizes[std::min(index, pieceSizes.size() - 1)]));
            }
            link.pieces.emplace_back(reply.begin() + static_cast<std::ptrdiff_t>(at),
                                     reply.begin() + static_cast<std::ptrdiff_t>(at + size));
            at += size;
            ++index;
        }
    }
};

std::vector<std::uint8_t> SimProxyService::State::Serve(Link& link, const std::uint8_t* data, std::uint32_t length) {
    const std::uint8_t kind = length >= 2 ? data[1] : 0;
    if (length < kRequestHeaderBytes || data[0] != kRequestMarker ||
        Get32(data + kRequestPayloadLengthAt) != length - kRequestHeaderBytes) {
        return Reply(kind, 1);
    }
    const std::uint8_t* payload = data + kRequestHeaderBytes;
    const std::uint32_t payloadLength = length - kRequestHeaderBytes;

    if (kind == kKindOpen) {
        if (link.deviceOpen || payloadLength == 0 || payload[payloadLength - 1] != 0) return Reply(kind, 1);
        const std::string path(reinterpret_cast<const char*>(payload));
        StorageInterface entry;
        if (!SimPlatform::Instance().FindStorage(path, entry)) return Reply(kind, 1);
        if (entry.device && !entry.device->Plugged()) return Reply(kind, 1);
        link.deviceOpen = true;
        link.device = entry.device;
        std::lock_guard<std::mutex> hold(mutex);
        opened.push_back(path);
        return Reply(kind, 0);
    }
    if (kind == kKindClose) {
        link.deviceOpen = false;
        link.device.reset();
        return Reply(kind, 0);
    }
    if (kind != kKindExecute || !link.deviceOpen || payloadLength < kExecuteHeaderBytes) return Reply(kind, 1);

    const std::uint32_t direction = Get32(payload + kExecDirectionAt);
    const std::uint32_t dataLength = Get32(payload + kExecDataLengthAt);
    if (direction > 1 || dataLength > kMaxDataBytes) return Reply(kind, 1);
    const std::uint32_t expected = kExecuteHeaderBytes + (direction == 0 ? dataLength : 0);
    if (payloadLength != expected) return Reply(kind, 1);

    std::vector<std::uint8_t> buffer(dataLength);
    if (direction == 0 && dataLength != 0) {
        std::copy(payload + kExecuteHeaderBytes, payload + kExecuteHeaderBytes + dataLength, buffer.begin());
    }
    ScsiRequest request;
    std::copy(payload + kExecBlockAt, payload + kExecBlockAt + 16, request.cdb);
    request.cdbLength = 10;
    request.dataIn = direction == 1;
    request.data = dataLength != 0 ? buffer.data() : nullptr;
    request.length = dataLength;
    request.timeoutSeconds = Get32(payload + kExecTimeoutAt);
    if (!link.device) return Reply(kind, 1);
    // The service runs the device as a separate process would: nothing of
    // the client's stops reaches it.
    const ScsiAnswer answer = link.device->Execute(request, Stopped{});
    if (answer.status != IoStatus::Done) return Reply(kind, 1);
    const std::uint32_t moved = direction == 0 ? dataLength : std::min(answer.moved, dataLength);
    SimPlatform::Instance().ChargeStorageData(moved);
    if (direction == 0) return Reply(kind, 0);
    // Only the bytes the device moved are carried back.
    buffer.resize(moved);
    return Reply(kind, 0, buffer);
}

namespace {

class SimConnection final : public PipeServer::Connection {
public:
    SimConnection(std::shared_ptr<SimProxyService::State> state, std::shared_ptr<Link> link)
        : state_(std::move(state)), link_(std::move(link)) {}

    ~SimConnection() override {
        std::lock_guard<std::mutex> hold(state_->mutex);
        --state_->live;
        link_->device.reset();
    }

    bool Write(const std::uint8_t* data, std::uint32_t length) override {
        ReplyFault fault{};
        bool faulty = false;
        {
            std::lock_guard<std::mutex> hold(state_->mutex);
            if (link_->broken || state_->stopped) return false;
            const int number = ++state_->requestsSeen;
            state_->requests.push_back({link_->id, std::vector<std::uint8_t>(data, data + length)});
            auto it = state_->faults.find(number);
            if (it != state_->faults.end()) {
                fault = it->second;
                faulty = true;
                state_->faults.erase(it);
            }
        }
        // The device runs without the service's lock: its command hooks may
        // block or call back.
        std::vector<std::uint8_t> reply = state_->Serve(*link_, data, length);
        const After after = faulty ? Spoil(reply, fault) : After::Nothing;
        std::string stopName;
        {
            std::lock_guard<std::mutex> hold(state_->mutex);
            state_->Queue(*link_, std::move(reply));
            if (after == After::Drop) link_->broken = true;
            if (after == After::StopService) {
                state_->stopped = true;
                state_->BreakAllLocked();
                stopName = state_->pipeName;
            }
        }
        if (!stopName.empty()) SimPlatform::Instance().StopPipe(stopName);
        return true;
    }

    bool Read(std::vector<std::uint8_t>& piece, std::uint32_t maxLength, const Stopped& stopped) override {
        piece.clear();
        std::unique_lock<std::mutex> hold(state_->mutex);
        if (state_->holdNext && !link_->pieces.empty()) {
            // Held as a service that has stopped answering, until released
            // or the client's stop.
            state_->holdNext = false;
            state_->held = true;
            state_->heldChanged.notify_all();
            while (state_->held && !(stopped && stopped())) {
                state_->heldChanged.wait_for(hold, std::chrono::milliseconds(1));
            }
            if (state_->held) {
                state_->held = false;
                return !link_->broken;
            }
        }
        if (state_->frozen) {
            link_->pieces.clear();
            return !link_->broken;
        }
        if (link_->pieces.empty()) return !link_->broken;
        std::vector<std::uint8_t>& front = link_->pieces.front();
        if (front.size() <= maxLength) {
            piece.swap(front);
            link_->pieces.pop_front();
        } else {
            piece.assign(front.begin(), front.begin() + maxLength);
            front.erase(front.begin(), front.begin() + maxLength);
        }
        return true;
    }

private:
    std::shared_ptr<SimProxyService::State> state_;
    std::shared_ptr<Link> link_;
};

}  // namespace

SimProxyService::SimProxyService(std::shared_ptr<State> state) : state_(std::move(state)) {
}

std::shared_ptr<SimProxyService> SimProxyService::Start(const std::string& pipeName, Role role) {
    auto state = std::make_shared<State>();
    state->pipeName = pipeName;
    state->role = role;
    auto service = std::make_shared<SimProxyService>(state);
    SimPlatform& platform = SimPlatform::Instance();
    platform.ServePipe(pipeName, service);
    if (role == Role::InstalledService) platform.SetInstalledProxyService(kServiceProcess);
    return service;
}

void SimProxyService::Stop() {
    {
        std::lock_guard<std::mutex> hold(state_->mutex);
        state_->stopped = true;
        state_->BreakAllLocked();
    }
    SimPlatform& platform = SimPlatform::Instance();
    platform.StopPipe(state_->pipeName);
    if (state_->role == Role::InstalledService && platform.InstalledProxyService() == kServiceProcess) {
        platform.SetInstalledProxyService(0);
    }
}

PipeServer::Process SimProxyService::ServerProcess() const {
    if (state_->role == Role::InstalledService) return Process{kServiceProcess, kServiceProgram};
    return Process{kOtherProcess, kOtherProgram};
}

void SimProxyService::BreakConnections() {
    std::lock_guard<std::mutex> hold(state_->mutex);
    state_->BreakAllLocked();
}

void SimProxyService::SetBusy(bool busy) {
    std::lock_guard<std::mutex> hold(state_->mutex);
    state_->busy = busy;
}

void SimProxyService::SetRefuseConnections(bool refuse) {
    std::lock_guard<std::mutex> hold(state_->mutex);
    state_->refuse = refuse;
}

void SimProxyService::SetPieces(std::vector<std::uint32_t> sizes) {
    std::lock_guard<std::mutex> hold(state_->mutex);
    state_->pieceSizes = std::move(sizes);
}

void SimProxyService::Freeze(bool frozen) {
    std::lock_guard<std::mutex> hold(state_->mutex);
    state_->frozen = frozen;
}

void SimProxyService::HoldReplies() {
    std::lock_guard<std::mutex> hold(state_->mutex);
    state_->holdNext = true;
}

void SimProxyService::WaitForHeldReply() {
    std::unique_lock<std::mutex> lock(state_->mutex);
    state_->heldChanged.wait(lock, [this] { return state_->held; });
}

void SimProxyService::ReleaseReplies() {
    {
        std::lock_guard<std::mutex> hold(state_->mutex);
        state_->holdNext = false;
        state_->held = false;
    }
    state_->heldChanged.notify_all();
}

void SimProxyService::InjectFault(int n, ReplyFault fault) {
    std::lock_guard<std::mutex> hold(state_->mutex);
    state_->faults[state_->requestsSeen + n] = fault;
}

std::vector<SimProxyService::Request> SimProxyService::Requests() const {
    std::lock_guard<std::mutex> hold(state_->mutex);
    return state_->requests;
}

void SimProxyService::ClearRequests() {
    std::lock_guard<std::mutex> hold(state_->mutex);
    state_->requests.clear();
}

std::vector<std::string> SimProxyService::OpenedPaths() const {
    std::lock_guard<std::mutex> hold(state_->mutex);
    return state_->opened;
}

int SimProxyService::Connections() const {
    std::lock_guard<std::mutex> hold(state_->mutex);
    return state_->connections;
}

int SimProxyService::LiveConnections() const {
    std::lock_guard<std::mutex> hold(state_->mutex);
    return state_->live;
}

bool SimProxyService::Available() {
    std::lock_guard<std::mutex> hold(state_->mutex);
    return !state_->stopped && !state_->busy;
}

std::unique_ptr<PipeServer::Connection> SimProxyService::Connect() {
    std::lock_guard<std::mutex> hold(state_->mutex);
    if (state_->stopped || state_->refuse) return nullptr;
    auto link = std::make_shared<Link>();
    link->id = ++state_->connections;
    ++state_->live;
    state_->links.push_back(link);
    return std::make_unique<SimConnection>(state_, std::move(link));
}

}  // namespace livescan::sim
