#include "readers/reader.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <shared_mutex>

#include "capture/capture_attempt.h"
#include "capture/session.h"
#include "capture/tone_settings.h"
#include "device/interface_claims.h"
#include "device/maker_marks.h"
#include "device/storage_link.h"
#include "image/bmp.h"
#include "readers/frame_judge.h"
#include "readers/preview_stream.h"
#include "readers/reader_discovery.h"

namespace livescan::readers {

namespace {

// A device command that keeps failing is given up after this long, as the
// fixed interface's retry loops do; tries are this far apart.
constexpr std::uint32_t kGiveUpMs = 5000;
constexpr std::uint32_t kRetryPauseMs = 10;

constexpr int kImageWidth = 256, kImageHeight = 360;
constexpr std::size_t kImageBytes = 92160;
constexpr std::size_t kBmpBytes = 93238;

bool HoldsLink(Reader& reader) {
    SharedLinkHold hold(reader.context.linkGuard);
    return LinkOpen(reader.context);
}

enum class Opened { Yes, NotFound, OtherDevice };

// Opens the device on the reader's interface into its session (the link it
// held, if any, released first). With `expectedId` the device must be the
// reader's: one of another identifier is let go again. Brightness and
// contrast stay as they were.
Opened OpenOnInterface(Reader& reader, const std::string* expectedId, ReaderDescription* description) {
    CaptureContext& context = reader.context;
    const std::int32_t brightness = Brightness(context), contrast = Contrast(context);
    CloseLinkAtOnce(context, true);
    const std::string& node = reader.entry.node;
    if (!OpenTransport(context, TransportFor(reader.entry.kind), Opening::Init, nullptr,
                       [&node](const InterfaceEntry& entry) { return entry.node == node; })) {
        return Opened::NotFound;
    }
    ReaderDescription found;
    {
        ExclusiveLinkHold hold(context.linkGuard);
        const bool viaProxy = reader.entry.kind != InterfaceClass::Hid && context.link != nullptr &&
                              static_cast<StorageLink*>(context.link)->viaProxy != 0;
        found = Describe(IdentityOf(context), reader.entry, viaProxy);
    }
    if (expectedId != nullptr && found.id != *expectedId) {
        CloseLinkAtOnce(context);
        return Opened::OtherDevice;
    }
    if (brightness != kNeutralSetting) SetBrightness(context, brightness);
    if (contrast != kNeutralSetting) SetContrast(context, contrast);
    if (description != nullptr) *description = found;
    return Opened::Yes;
}

// The BMP form's rows, stored bottom first behind its header, top first.
void TopRowsFirst(const std::uint8_t* bmp, std::uint8_t* image) {
    const std::uint8_t* pixels = bmp + kBmpHeaderBytes;
    for (int r = 0; r < kImageHeight; ++r) {
        std::memcpy(image + static_cast<std::size_t>(r) * kImageWidth,
                    pixels + static_cast<std::size_t>(kImageHeight - 1 - r) * kImageWidth, kImageWidth);
    }
}

enum class Try { Done, Failed };

// Runs `attempt` under the reader's turn on a link ready for it: the link
// opened afresh first when it is spent, a failed try followed by a look at
// whether the device is still listed, a pause and another try, within the
// operation's deadline and for at most kGiveUpMs. An operation whose stop
// was raised leaves the link spent.
int RunOnLink(Reader& reader, Operation& operation, const std::function<Try()>& attempt) {
    TurnHold turn(reader.turn, operation.Time(), &operation.Stop());
    if (turn.End() != WaitEnd::Ready) return operation.Outcome(LSX_ERR_BUSY, LSX_ERR_BUSY);
    struct SpentOnStop {
        Reader& reader;
        Operation& operation;
        ~SpentOnStop() {
            if (operation.Stop().Raised()) reader.linkSpent = true;
            if (reader.removed.load() || reader.closed.load()) CloseLinkAtOnce(reader.context);
        }
    } spentOnStop{reader, operation};

    Platform& os = Os();
    const std::uint32_t start = os.TickCount();
    for (;;) {
        if (operation.Ended()) return operation.Outcome(LSX_ERR_TIMEOUT);
        bool ready = !reader.linkSpent && HoldsLink(reader);
        if (!ready) {
            const std::string id = reader.Description().id;
            const Opened opened = OpenOnInterface(reader, &id, nullptr);
            if (opened == Opened::OtherDevice) {
                MarkRemoved(reader);
                return LSX_ERR_REMOVED;
            }
            ready = opened == Opened::Yes;
            reader.linkSpent = !ready;
        }
        if (ready) {
            if (attempt() == Try::Done) return LSX_OK;
            reader.linkSpent = true;
        }
        if (operation.Ended()) return operation.Outcome(LSX_ERR_TIMEOUT);
        if (!InterfaceListed(reader.entry.kind, reader.entry.node)) {
            MarkRemoved(reader);
            return LSX_ERR_REMOVED;
        }
        if (static_cast<std::uint32_t>(os.TickCount() - start) > kGiveUpMs) return LSX_ERR_DEVICE;
        if (!PauseFor(kRetryPauseMs, &operation.Stop())) return operation.Outcome(LSX_ERR_TIMEOUT);
    }
}

// The stream's next frame (with an immediate deadline its latest), for a
// capture or a storage reader's finger question while a stream runs. False
// when the stream gave none: `result` then holds why, or LSX_OK when the
// stream ended and the caller may read the frame itself.
bool FrameFromStream(PreviewStream& stream, Operation& operation, std::uint8_t* image, LSX_FrameInfo& frame,
                     int& result) {
    if (operation.Time().Immediate()) {
        result = stream.Latest(image, frame) ? LSX_OK : LSX_ERR_TIMEOUT;
        return result == LSX_OK;
    }
    const StreamFrame got = stream.NextFrame(operation, image, frame);
    switch (got) {
    case StreamFrame::Taken: result = LSX_OK; return true;
    case StreamFrame::Ended: result = stream.EndReason(); return false;
    case StreamFrame::Stopped: result = operation.Outcome(LSX_ERR_TIMEOUT); return false;
    case StreamFrame::TimedOut: result = operation.Outcome(LSX_ERR_TIMEOUT); return false;
    }
    return false;
}

}  // namespace

// --- Reader ---

Reader::Reader(const InterfaceEntry& listed) : entry(listed), openedTick(Os().TickCount()) {
    context.pauseAtShutdown = false;
}

Reader::~Reader() {
    CloseLinkAtOnce(context);
}

ReaderDescription Reader::Description() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return description_;
}

void Reader::SetDescription(const ReaderDescription& description) {
    std::lock_guard<std::mutex> hold(mutex_);
    description_ = description;
}

void Reader::Enlist(OperationStop* operation) {
    std::lock_guard<std::mutex> hold(mutex_);
    operations_.push_back(operation);
    if (closed.load() || removed.load()) operation->Raise();
}

void Reader::Delist(OperationStop* operation) {
    std::lock_guard<std::mutex> hold(mutex_);
    operations_.erase(std::remove(operations_.begin(), operations_.end(), operation), operations_.end());
}

void Reader::StopOperations() {
    std::lock_guard<std::mutex> hold(mutex_);
    for (OperationStop* operation : operations_) operation->Raise();
}

std::shared_ptr<PreviewStream> Reader::Stream() {
    std::lock_guard<std::mutex> hold(mutex_);
    return stream_;
}

bool Reader::SetStream(std::shared_ptr<PreviewStream> stream) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (stream_ && !stream_->Ended()) return false;
    stream_ = std::move(stream);
    return true;
}

void Reader::DropStream(const std::shared_ptr<PreviewStream>& stream) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (stream_ == stream) stream_.reset();
}

// --- Operation ---

Operation::Operation(Reader* reader, const Deadline& deadline, CancelSignal* cancel)
    : reader_(reader), deadline_(deadline), cancel_(cancel) {
    if (reader_ != nullptr) reader_->Enlist(&stop_);
    if (cancel_ != nullptr) cancel_->Attach(&stop_);
    bound_.emplace(deadline_.EndTick(), &stop_);
}

Operation::~Operation() {
    bound_.reset();
    if (cancel_ != nullptr) cancel_->Detach(&stop_);
    if (reader_ != nullptr) reader_->Delist(&stop_);
}

int Operation::Outcome(int otherwise, int timedOut) const {
    if (reader_ != nullptr && reader_->closed.load()) return LSX_ERR_CLOSED;
    if (reader_ != nullptr && reader_->removed.load()) return LSX_ERR_REMOVED;
    if (cancel_ != nullptr && cancel_->Raised()) return LSX_ERR_CANCELLED;
    if (stop_.Raised()) return LSX_ERR_CANCELLED;
    if (deadline_.Passed()) return timedOut;
    return otherwise;
}

// --- opening and closing ---

int OpenReader(const char* id, const Deadline& deadline, CancelSignal* cancel, std::shared_ptr<Reader>& reader) {
    Operation operation(nullptr, deadline, cancel);
    if (operation.Stop().Raised()) return operation.Outcome(LSX_ERR_CANCELLED);
    if (deadline.Immediate()) return LSX_ERR_TIMEOUT;
    bool heldMatch = false;
    for (const InterfaceEntry& entry : ListedInterfaces()) {
        if (operation.Ended()) return operation.Outcome(LSX_ERR_TIMEOUT);
        if (entry.kind == InterfaceClass::Hid && entry.usb.vendor && entry.usb.product &&
            (*entry.usb.vendor != kHidVendorId || *entry.usb.product != kHidProductId)) {
            continue;
        }
        const std::optional<ClaimView> claim = ClaimOf(entry.node);
        if (claim && claim->kind == ClaimKind::Session) {
            if (id != nullptr && claim->described && ReaderId(claim->identity, entry) == id) heldMatch = true;
            continue;
        }
        auto candidate = std::make_shared<Reader>(entry);
        ReaderDescription description;
        if (OpenOnInterface(*candidate, nullptr, &description) != Opened::Yes) continue;
        if (id != nullptr && description.id != id) continue;
        candidate->bmpScratch.resize(kBmpBytes);
        candidate->SetDescription(description);
        reader = std::move(candidate);
        return LSX_OK;
    }
    if (operation.Ended()) return operation.Outcome(LSX_ERR_TIMEOUT);
    return heldMatch ? LSX_ERR_IN_USE : LSX_ERR_NOT_FOUND;
}

void MarkRemoved(Reader& reader) {
    reader.removed.store(true);
    reader.StopOperations();
    if (std::shared_ptr<PreviewStream> stream = reader.Stream()) stream->RequestStop();
}

void CloseReader(Reader& reader) {
    reader.closed.store(true);
    reader.StopOperations();
    if (std::shared_ptr<PreviewStream> stream = reader.Stream()) {
        stream->RequestStop();
        reader.DropStream(stream);
        // The device is let go only once the stream's reads have ended; its
        // delivery thread may be in a callback that never returns.
        stream->WaitAcquisitionEnded(Deadline(2000));
        if (!stream->OnDeliveryThread()) stream->WaitDeliveryEnded(Deadline(1000));
    }
    // Every operation has been ended: the turn comes at once.
    TurnHold turn(reader.turn, Deadline(2000), nullptr);
    CloseLinkAtOnce(reader.context);
}

// --- frames and commands ---

int ReadFrame(Reader& reader, Operation& operation, std::uint8_t* image, LSX_FrameInfo& frame, bool withQuality) {
    const int result = RunOnLink(reader, operation, [&] {
        return CaptureAttempt(reader.context, reader.bmpScratch.data(), true) == AttemptResult::Made ? Try::Done
                                                                                                     : Try::Failed;
    });
    if (result != LSX_OK) return result;
    TopRowsFirst(reader.bmpScratch.data(), image);
    frame = LSX_FrameInfo{};
    frame.number = ++reader.framesRead;
    frame.timeMs = static_cast<int>(Os().TickCount() - reader.openedTick);
    const FrameJudgement judgement = JudgeFrame(image, withQuality);
    frame.quality = judgement.quality;
    frame.feedback = judgement.feedback;
    frame.foreground = judgement.foreground;
    frame.finger = judgement.finger.present ? LSX_FINGER_PRESENT : LSX_FINGER_ABSENT;
    return LSX_OK;
}

int TakeFrame(Reader& reader, Operation& operation, std::uint8_t* image, LSX_FrameInfo& frame, bool withQuality) {
    if (std::shared_ptr<PreviewStream> stream = reader.Stream()) {
        int result = LSX_OK;
        if (FrameFromStream(*stream, operation, image, frame, result)) return LSX_OK;
        // A stream that ended of itself (the host's callback asked it to)
        // leaves the device to this call.
        if (result != LSX_OK) return result;
    }
    if (operation.Time().Immediate()) return LSX_ERR_TIMEOUT;
    return ReadFrame(reader, operation, image, frame, withQuality);
}

bool PaceFrame(const Reader& reader, std::uint32_t& last, const OperationStop* stop) {
    const std::uint32_t now = Os().TickCount();
    const auto interval = static_cast<std::uint32_t>(reader.Description().frameIntervalMs);
    bool going = true;
    if (last != 0 && now - last < interval) going = PauseFor(interval - (now - last), stop);
    last = Os().TickCount();
    if (last == 0) last = 1;
    return going;
}

int CaptureImage(Reader& reader, std::uint8_t* image, LSX_FrameInfo& frame, const Deadline& deadline,
                 CancelSignal* cancel) {
    Operation operation(&reader, deadline, cancel);
    if (operation.Stop().Raised()) return operation.Outcome(LSX_ERR_CANCELLED);
    std::vector<std::uint8_t> taken(kImageBytes);
    LSX_FrameInfo info{};
    const int result = TakeFrame(reader, operation, taken.data(), info, true);
    if (result != LSX_OK) return result;
    std::memcpy(image, taken.data(), kImageBytes);
    info.reason = LSX_REASON_CAPTURED;
    frame = info;
    return LSX_OK;
}

int SoundBeep(Reader& reader, int beepType, const Deadline& deadline, CancelSignal* cancel) {
    Operation operation(&reader, deadline, cancel);
    if (operation.Stop().Raised()) return operation.Outcome(LSX_ERR_CANCELLED);
    if (deadline.Immediate()) return LSX_ERR_TIMEOUT;
    return RunOnLink(reader, operation, [&] {
        SharedLinkHold hold(reader.context.linkGuard);
        if (!LinkOpen(reader.context)) return Try::Failed;
        DeviceLink& link = *reader.context.link;
        return link.transport->beep(link, beepType) == BeepResult::Sounded ? Try::Done : Try::Failed;
    });
}

int FingerOnSensor(Reader& reader, Operation& operation, int& present) {
    if (reader.Description().fingerQuery) {
        if (operation.Time().Immediate()) return LSX_ERR_TIMEOUT;
        FingerAnswer answer = FingerAnswer::Failed;
        const int result = RunOnLink(reader, operation, [&] {
            SharedLinkHold hold(reader.context.linkGuard);
            if (!LinkOpen(reader.context)) return Try::Failed;
            DeviceLink& link = *reader.context.link;
            answer = link.transport->askFinger(link);
            return answer == FingerAnswer::Failed ? Try::Failed : Try::Done;
        });
        if (result != LSX_OK) return result;
        present = answer == FingerAnswer::Present  ? LSX_FINGER_PRESENT
                  : answer == FingerAnswer::Absent ? LSX_FINGER_ABSENT
                                                   : LSX_FINGER_UNKNOWN;
        return LSX_OK;
    }
    // A mass-storage reader is asked through a frame.
    std::vector<std::uint8_t> image(kImageBytes);
    LSX_FrameInfo frame{};
    const int result = TakeFrame(reader, operation, image.data(), frame, false);
    if (result != LSX_OK) return result;
    present = frame.finger;
    return LSX_OK;
}

int AskFinger(Reader& reader, const Deadline& deadline, CancelSignal* cancel, int& present) {
    Operation operation(&reader, deadline, cancel);
    if (operation.Stop().Raised()) return operation.Outcome(LSX_ERR_CANCELLED);
    return FingerOnSensor(reader, operation, present);
}

LSX_ReaderInfo InfoOf(const ReaderDescription& d, int state) {
    LSX_ReaderInfo info{};
    std::strncpy(info.id, d.id.c_str(), sizeof info.id - 1);
    std::strncpy(info.model, d.model.c_str(), sizeof info.model - 1);
    info.form = d.form;
    info.viaProxy = d.viaProxy ? 1 : 0;
    info.sensorWidth = d.sensorWidth;
    info.sensorHeight = d.sensorHeight;
    info.sensorPpi = d.sensorPpi;
    info.state = state;
    info.frameIntervalMs = d.frameIntervalMs;
    info.fingerQuery = d.fingerQuery ? 1 : 0;
    return info;
}

}  // namespace livescan::readers
