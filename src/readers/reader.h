// One reader of the extended interface: a capture session of its own (its
// CaptureContext: link, record, buffers, settings) on one listed interface,
// the turn its device operations take, the operations in flight, and its
// preview stream.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "capture/capture_context.h"
#include "device/operation_bound.h"
#include "livescan_ex.h"
#include "platform/platform.h"
#include "readers/cancel_signal.h"
#include "readers/deadline.h"
#include "readers/device_turn.h"
#include "readers/reader_description.h"

namespace livescan::readers {

class PreviewStream;

class Reader {
public:
    explicit Reader(const InterfaceEntry& entry);
    ~Reader();
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    CaptureContext context;
    const InterfaceEntry entry;  // the interface it was opened on
    const std::uint32_t openedTick;

    ReaderDescription Description() const;
    void SetDescription(const ReaderDescription& description);

    std::atomic<bool> closed{false};
    std::atomic<bool> removed{false};

    DeviceTurn turn;
    // Under the turn: the link's transfers were ended (a cancel, a deadline,
    // a stream's stop); it is opened afresh before the next command.
    bool linkSpent = false;
    // Under the turn: the BMP form an attempt writes, before its rows are
    // turned top first.
    std::vector<std::uint8_t> bmpScratch;

    std::atomic<int> framesRead{0};

    // The operations in flight, each ended by StopOperations.
    void Enlist(OperationStop* operation);
    void Delist(OperationStop* operation);
    // Ends every operation in flight and every one enlisted from now on (the
    // reader is closed or removed).
    void StopOperations();

    // The preview stream, if one was started and not stopped since.
    std::shared_ptr<PreviewStream> Stream();
    // Sets the stream, unless one runs (false).
    bool SetStream(std::shared_ptr<PreviewStream> stream);
    // Forgets `stream` if it is the reader's.
    void DropStream(const std::shared_ptr<PreviewStream>& stream);

private:
    mutable std::mutex mutex_;
    ReaderDescription description_;
    std::vector<OperationStop*> operations_;
    std::shared_ptr<PreviewStream> stream_;
};

// One call's device operation on a reader: its deadline, its cancel handle
// and its stop, which a Close, an unplug and the cancel raise; the calling
// thread's transfers are bounded by it while it lives.
class Operation {
public:
    // `reader` may be null for an operation that opens or lists readers.
    Operation(Reader* reader, const Deadline& deadline, CancelSignal* cancel);
    ~Operation();
    Operation(const Operation&) = delete;
    Operation& operator=(const Operation&) = delete;

    OperationStop& Stop() { return stop_; }
    const Deadline& Time() const { return deadline_; }
    // The stop was raised or the deadline has come.
    bool Ended() const { return stop_.Raised() || deadline_.Passed(); }
    // Why an operation that did not get its way ended: LSX_ERR_CLOSED,
    // _REMOVED, _CANCELLED or (the deadline came) `timedOut`, in that
    // order; `otherwise` when none of them is so.
    int Outcome(int otherwise, int timedOut = LSX_ERR_TIMEOUT) const;

private:
    Reader* reader_;
    const Deadline deadline_;
    CancelSignal* cancel_;
    OperationStop stop_;
    std::optional<BoundedOperation> bound_;
};

// LSX_OpenReader: the reader `id` (null: the first free one).
int OpenReader(const char* id, const Deadline& deadline, CancelSignal* cancel, std::shared_ptr<Reader>& reader);
// LSX_CloseReader's work on the reader, once its handle is closed.
void CloseReader(Reader& reader);
// The reader's device is gone: its calls end with LSX_ERR_REMOVED.
void MarkRemoved(Reader& reader);

// One frame under the turn: read (the link opened afresh first when it is
// spent), made into the 256 x 360 image top row first, judged (quality
// with `withQuality`); failed commands tried again within the operation's
// deadline and for at most 5 s. LSX_OK or an LSX_ERR_ code.
int ReadFrame(Reader& reader, Operation& operation, std::uint8_t* image, LSX_FrameInfo& frame, bool withQuality);

// Frames read one after another come no closer together than the form's
// bus allows (LSX_ReaderInfo.frameIntervalMs): a device the bus holds to
// that rate is never waited for, one that answers sooner (a simulated one
// without bus time) takes as long, so that time moves as frames go by.
// `last` is when the previous frame began (0 before the first); false when
// `stop` ended the wait.
bool PaceFrame(const Reader& reader, std::uint32_t& last, const OperationStop* stop);

// A frame within `operation`: the stream's next one while a stream runs
// (with an immediate deadline its latest), else one read by ReadFrame.
int TakeFrame(Reader& reader, Operation& operation, std::uint8_t* image, LSX_FrameInfo& frame, bool withQuality);
// Whether a finger lies on the sensor, within `operation`: the device's
// answer where it has a finger query, else judged from a frame (TakeFrame).
int FingerOnSensor(Reader& reader, Operation& operation, int& present);

// LSX_Capture, LSX_Beep, LSX_FingerPresent.
int CaptureImage(Reader& reader, std::uint8_t* image, LSX_FrameInfo& frame, const Deadline& deadline,
                 CancelSignal* cancel);
int SoundBeep(Reader& reader, int beepType, const Deadline& deadline, CancelSignal* cancel);
int AskFinger(Reader& reader, const Deadline& deadline, CancelSignal* cancel, int& present);

// The reader as LSX_ReaderInfo gives it, with `state`.
LSX_ReaderInfo InfoOf(const ReaderDescription& description, int state);

}  // namespace livescan::readers
