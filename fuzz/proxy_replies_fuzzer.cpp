// A proxy service whose replies come from the input: to open, execute and
// close requests, whole or split over several reads, well-formed or not,
// with data lengths that match the request or do not, silences and broken
// connections. The storage device behind it refuses direct access, so every
// command of discovery, identification, capture and beep goes over the pipe.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

#include "device/proxy_protocol.h"
#include "fuzz_input.h"
#include "harness.h"
#include "sim/sim_hid_device.h"
#include "platform/sim/sim_platform.h"
#include "sim/sim_storage_device.h"

namespace livescan::fuzz {
namespace {

// Beyond the largest reply a well-behaved service sends.
constexpr std::uint32_t kMostDataCarried = proxy::kMaxDataBytes + 64;

struct LastRequest {
    std::uint8_t kind = 0;
    bool dataIn = false;
    std::uint32_t length = 0;
    std::uint8_t cdb[16] = {};
};

const sim::StorageModel& Canned() {
    static const sim::StorageModel model = sim::ParamsModel(CannedParams(0));
    return model;
}

// What a well-behaved device answers to `request`, as far as it has a fixed
// answer; empty for frames and commands without data.
std::vector<std::uint8_t> CannedAnswer(FuzzInput& in, const LastRequest& request, std::uint8_t control) {
    std::vector<std::uint8_t> answer;
    if (request.cdb[0] == 0x12) return {Canned().inquiry.begin(), Canned().inquiry.end()};
    if (request.cdb[0] != 0xFF) return answer;
    switch (request.cdb[1]) {
    case 0x00: {
        static const char* const kProducts[] = {"QIRA-QMR528P-0100", "QIRA-FPC1011C-00-0001", "QIRA-FPC1011C-01-0001"};
        const char* text = kProducts[control % 3];
        answer.assign(64, 0);
        std::memcpy(answer.data(), text, std::strlen(text));
        break;
    }
    case 0x02: answer.assign(Canned().info.begin(), Canned().info.end()); break;
    case 0x09: {
        const DeviceParams p = ParamsFromInput(in, control);
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(&p);
        answer.assign(bytes, bytes + sizeof p);
        break;
    }
    default: break;
    }
    return answer;
}

class FuzzService final : public sim::PipeServer {
public:
    FuzzService(FuzzInput& in, int refusals) : in_(in), refusals_(refusals) {}

    // The installed proxy service: the library speaks to it.
    static constexpr std::uint32_t kProcess = 700;
    Process ServerProcess() const override { return Process{kProcess, "proxy_service.exe"}; }

    bool Available() override {
        if (in_.Spent()) return false;
        if (refusals_ > 0) {
            --refusals_;
            return false;
        }
        return true;
    }
    std::unique_ptr<Connection> Connect() override {
        if (in_.Spent()) return nullptr;
        return std::make_unique<FuzzConnection>(in_);
    }

private:
    class FuzzConnection final : public Connection {
    public:
        explicit FuzzConnection(FuzzInput& in) : in_(in) {}

        bool Write(const std::uint8_t* data, std::uint32_t length) override {
            if (broken_ || in_.Spent() || length < proxy::kRequestHeaderBytes) return !broken_;
            last_ = LastRequest{};
            last_.kind = data[1];
            if (last_.kind == proxy::kKindExecute &&
                length >= proxy::kRequestHeaderBytes + proxy::kExecuteHeaderBytes) {
                const std::uint8_t* payload = data + proxy::kRequestHeaderBytes;
                last_.dataIn = proxy::Get32(payload + proxy::kExecDirectionAt) != 0;
                last_.length = proxy::Get32(payload + proxy::kExecDataLengthAt);
                std::memcpy(last_.cdb, payload + proxy::kExecBlockAt, 16);
                if (last_.cdb[0] == 0xFF && last_.cdb[1] == 0x04 && last_.cdb[3] == 0) PoisonFrameBuffers();
            }
            return true;
        }

        bool Read(std::vector<std::uint8_t>& piece, std::uint32_t, const sim::Stopped&) override {
            piece.clear();
            if (broken_) return false;
            if (!queue_.empty()) {
                piece = std::move(queue_.front());
                queue_.pop_front();
                return true;
            }
            const std::uint8_t control = in_.Byte();
            if (in_.Spent()) {
                MarkPeerGone();
                return false;
            }
            switch (control % 8) {
            case 0: return true;  // nothing arrived in time
            case 1: broken_ = true; return false;
            case 2: {
                std::size_t n = in_.Byte();
                if (control & 0x80) n |= static_cast<std::size_t>(in_.Byte()) << 8;
                piece.resize(n);
                in_.Take(piece.data(), n);
                Scrub(piece.data(), n);
                return true;
            }
            default:
                Reply(control);
                piece = std::move(queue_.front());
                queue_.pop_front();
                return true;
            }
        }

    private:
        FuzzInput& in_;
        LastRequest last_;
        bool broken_ = false;
        std::deque<std::vector<std::uint8_t>> queue_;

        // A reply to the last request, queued in one or more pieces.
        void Reply(std::uint8_t control) {
            std::vector<std::uint8_t> reply(proxy::kReplyHeaderBytes, 0);
            reply[0] = (control & 0x08) ? in_.Byte() : proxy::kReplyMarker;
            reply[1] = (control & 0x10) ? in_.Byte() : last_.kind;
            proxy::Put32(reply.data() + proxy::kReplyStatusAt, (control & 0x20) ? in_.U32() : 0);

            const std::uint32_t asked = last_.dataIn ? last_.length : 0;
            const std::uint8_t choice = in_.Byte();
            std::uint32_t dataLength = asked;
            switch (choice % 8) {
            case 3: dataLength = asked - std::min<std::uint32_t>(asked, in_.Byte() + 1u); break;
            case 4: dataLength = asked + in_.Byte() + 1u; break;
            case 5: dataLength = in_.U32(); break;
            case 6: dataLength = proxy::kMaxDataBytes + (choice >> 3); break;
            case 7: dataLength = 0; break;
            default: break;
            }
            proxy::Put32(reply.data() + proxy::kReplyDataLengthAt, dataLength);

            std::uint32_t carried = std::min(dataLength, kMostDataCarried);
            if (control & 0x40) carried = std::min<std::uint32_t>(carried, in_.U16());
            std::vector<std::uint8_t> data(carried);
            const bool frame = last_.cdb[0] == 0xFF && last_.cdb[1] == 0x04;
            if (!frame && (choice & 0x80) == 0) {
                const std::vector<std::uint8_t> answer = CannedAnswer(in_, last_, choice >> 3);
                std::copy_n(answer.begin(), std::min<std::size_t>(answer.size(), carried), data.begin());
            } else {
                FrameBytesFromInput(in_, data.data(), data.size());
            }
            reply.insert(reply.end(), data.begin(), data.end());
            if (std::getenv("LIVESCAN_FUZZ_TRACE") != nullptr) {
                std::fprintf(
                    stderr,
                    "reply to kind %u cdb %02x %02x %02x %02x asked %u: marker %02x kind %u dataLength %u carried %u\n",
                    last_.kind, last_.cdb[0], last_.cdb[1], last_.cdb[2], last_.cdb[3], asked, reply[0], reply[1],
                    dataLength, carried);
            }
            Scrub(reply.data(), reply.size());

            // Cut into up to four pieces at points the input gives.
            std::vector<std::size_t> cuts;
            for (int n = in_.Byte() % 4; n > 0; --n) cuts.push_back(in_.U16() % (reply.size() + 1));
            std::sort(cuts.begin(), cuts.end());
            std::size_t from = 0;
            for (std::size_t cut : cuts) {
                queue_.emplace_back(reply.begin() + from, reply.begin() + cut);
                from = cut;
            }
            queue_.emplace_back(reply.begin() + from, reply.end());
        }
    };

    FuzzInput& in_;
    int refusals_;
};

}  // namespace
}  // namespace livescan::fuzz

using namespace livescan;
using namespace livescan::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput in(data, size);
    StartInput();
    const std::uint8_t layout = in.Byte();
    sim::StorageInterface disk;
    disk.path = "\\\\?\\usbstor#disk&ven_qira#0001#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";
    disk.usb = (layout & 4) ? sim::UsbDevice(0x1234, 0x0001, "0001") : sim::MakersStorageUsb("0001");
    disk.openResult = OpenStatus::AccessDenied;
    sim::SimPlatform::Instance().AddStorage(InterfaceClass::Disk, disk);
    sim::SimPlatform::Instance().ServePipe(kProxyPipeName, std::make_shared<FuzzService>(in, layout & 3));
    sim::SimPlatform::Instance().SetInstalledProxyService(FuzzService::kProcess);
    if (layout & 8) {
        sim::HidModel hid = sim::MakeHidModel(CannedParams(layout >> 5));
        Scrub(hid.frame.data(), hid.frame.size());
        sim::PlugHidDevice(std::move(hid), 4097, 65);  // large reports: a few per frame
    }
    RunScript(in, 24);
    FinishInput();
    return 0;
}
