// The extended interface's exports (livescan_ex.h): each checks its
// arguments and handles, turns a deadline into a Deadline, and hands the
// call to the reader, stream, watch or cancel it names. No exception crosses
// this boundary but a cancelled host thread's unwinding
// (platform/thread_cancel.h): running out of memory is LSX_ERR_MEMORY,
// anything else unforeseen LSX_ERR_DEVICE. What a cancelled thread held (a
// reader's turn, an operation's place with its reader and cancel handle) is
// given back on its way out.
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "capture/session.h"
#include "capture/texts.h"
#include "capture/tone_settings.h"
#include "capture/process_session.h"
#include "device/interface_claims.h"
#include "livescan_ex.h"
#include "platform/thread_cancel.h"
#include "readers/auto_capture.h"
#include "readers/cancel_signal.h"
#include "readers/handles.h"
#include "readers/preview_stream.h"
#include "readers/reader.h"
#include "readers/reader_discovery.h"
#include "readers/reader_watch.h"
#include "readers/result_texts.h"

using namespace livescan;
using namespace livescan::readers;

namespace {

template <typename Body>
int Guarded(Body body) {
    try {
        return body();
    } catch (const ThreadCancelled&) {
        throw;
    } catch (const std::bad_alloc&) {
        return LSX_ERR_MEMORY;
    } catch (...) {
        return LSX_ERR_DEVICE;
    }
}

int CodeOf(HandleLookup lookup) {
    switch (lookup) {
    case HandleLookup::Found: return LSX_OK;
    case HandleLookup::Closed: return LSX_ERR_CLOSED;
    case HandleLookup::Null:
    case HandleLookup::WrongKind: break;
    }
    return LSX_ERR_ARGUMENT;
}

template <typename Handle>
std::uintptr_t ValueOf(Handle handle) {
    return reinterpret_cast<std::uintptr_t>(handle);
}

// A deadline argument: 0 to 2^31-1 ms (longer than the longest wait is the
// longest wait), or LSX_WAIT_LONGEST.
bool DeadlineOf(int deadlineMs, Deadline& deadline) {
    if (deadlineMs == LSX_WAIT_LONGEST) {
        deadline = Deadline::Longest();
        return true;
    }
    if (deadlineMs < 0) return false;
    deadline = Deadline(static_cast<std::uint32_t>(deadlineMs));
    return true;
}

int FindReader(LSX_Reader handle, std::shared_ptr<Reader>& reader) {
    const int code = CodeOf(HandleTable::Instance().Find(HandleKind::Reader, ValueOf(handle), reader));
    if (code != LSX_OK) return code;
    if (reader->closed.load()) return LSX_ERR_CLOSED;
    return LSX_OK;
}

// The cancel handle of a call, if one is given.
int FindCancel(LSX_Cancel handle, std::shared_ptr<CancelSignal>& cancel) {
    if (handle == nullptr) return LSX_OK;
    return CodeOf(HandleTable::Instance().Find(HandleKind::Cancel, ValueOf(handle), cancel));
}

// What a call that waits needs: its reader, its deadline and its cancel
// handle.
struct CallArguments {
    std::shared_ptr<Reader> reader;
    Deadline deadline = Deadline(0);
    std::shared_ptr<CancelSignal> cancel;
};

int Arguments(LSX_Reader reader, int deadlineMs, LSX_Cancel cancel, CallArguments& call) {
    const int found = FindReader(reader, call.reader);
    if (found != LSX_OK) return found;
    if (!DeadlineOf(deadlineMs, call.deadline)) return LSX_ERR_ARGUMENT;
    const int code = FindCancel(cancel, call.cancel);
    if (code != LSX_OK) return code;
    if (call.reader->removed.load()) return LSX_ERR_REMOVED;
    return LSX_OK;
}

// What LSX_ListReaders says of the interface `entry`: false when it is no
// reader, or cannot be told without opening it and the call may not wait.
bool ListEntry(const InterfaceEntry& entry, bool mayOpen, bool& skipped, LSX_ReaderInfo& info) {
    const std::optional<ClaimView> claim = ClaimOf(entry.node);
    if (claim && claim->kind == ClaimKind::Session) {
        if (!claim->described) return false;
        if (claim->holder == &TheContext()) {
            info = InfoOf(Describe(claim->identity, entry, false), LSX_STATE_IN_USE);
            return true;
        }
        for (auto& [handle, object] : HandleTable::Instance().All(HandleKind::Reader)) {
            auto reader = std::static_pointer_cast<Reader>(object);
            if (reader->entry.node == entry.node && !reader->closed.load()) {
                info = InfoOf(reader->Description(), LSX_STATE_OPEN);
                return true;
            }
        }
        info = InfoOf(Describe(claim->identity, entry, false), LSX_STATE_OPEN);
        return true;
    }
    if (!mayOpen) {
        skipped = true;
        return false;
    }
    ReaderDescription description;
    if (ProbeInterface(entry, description) != ProbeResult::Reader) return false;
    info = InfoOf(description, LSX_STATE_FREE);
    return true;
}

}  // namespace

extern "C" {

int LSX_API LSX_GetVersion(void) {
    return LSX_VERSION;
}

int LSX_API LSX_ResultText(int result, int language, char* text, int textBytes) {
    return Guarded([&] { return ResultText(result, language, text, textBytes); });
}

int LSX_API LSX_FeedbackText(int feedback, int language, char* text, int textBytes) {
    return Guarded([&] { return FeedbackText(feedback, language, text, textBytes); });
}

int LSX_API LSX_ListReaders(LSX_ReaderInfo* infos, int capacity, int* count, int deadlineMs, LSX_Cancel cancel) {
    return Guarded([&] {
        if (count == nullptr || capacity < 0 || (capacity > 0 && infos == nullptr)) return LSX_ERR_ARGUMENT;
        *count = 0;
        Deadline deadline(0);
        if (!DeadlineOf(deadlineMs, deadline)) return LSX_ERR_ARGUMENT;
        std::shared_ptr<CancelSignal> signal;
        const int code = FindCancel(cancel, signal);
        if (code != LSX_OK) return code;
        Operation operation(nullptr, deadline, signal.get());
        bool skipped = false;
        int found = 0;
        // With deadline 0 only the readers held here or by the fixed
        // interface are told: a free one would have to be opened.
        const bool mayOpen = !deadline.Immediate();
        const auto over = [&] { return operation.Stop().Raised() || (mayOpen && operation.Ended()); };
        for (const InterfaceEntry& entry : ListedInterfaces()) {
            if (over()) break;
            LSX_ReaderInfo info{};
            if (!ListEntry(entry, mayOpen, skipped, info)) continue;
            if (found < capacity) infos[found] = info;
            ++found;
        }
        *count = found;
        if (over()) return operation.Outcome(LSX_ERR_TIMEOUT);
        return skipped ? LSX_ERR_TIMEOUT : LSX_OK;
    });
}

int LSX_API LSX_OpenReader(const char* id, LSX_Reader* reader, int deadlineMs, LSX_Cancel cancel) {
    return Guarded([&] {
        if (reader == nullptr) return LSX_ERR_ARGUMENT;
        *reader = nullptr;
        Deadline deadline(0);
        if (!DeadlineOf(deadlineMs, deadline)) return LSX_ERR_ARGUMENT;
        std::shared_ptr<CancelSignal> signal;
        int code = FindCancel(cancel, signal);
        if (code != LSX_OK) return code;
        std::shared_ptr<Reader> opened;
        code = OpenReader(id, deadline, signal.get(), opened);
        if (code != LSX_OK) return code;
        *reader = reinterpret_cast<LSX_Reader>(HandleTable::Instance().Add(HandleKind::Reader, opened));
        return LSX_OK;
    });
}

int LSX_API LSX_CloseReader(LSX_Reader reader) {
    return Guarded([&] {
        std::shared_ptr<void> object;
        const int code = CodeOf(HandleTable::Instance().Remove(HandleKind::Reader, ValueOf(reader), object));
        if (code != LSX_OK) return code;
        CloseReader(*std::static_pointer_cast<Reader>(object));
        return LSX_OK;
    });
}

int LSX_API LSX_GetReaderInfo(LSX_Reader reader, LSX_ReaderInfo* info) {
    return Guarded([&] {
        std::shared_ptr<Reader> found;
        const int code = FindReader(reader, found);
        if (code != LSX_OK) return code;
        if (info == nullptr) return LSX_ERR_ARGUMENT;
        *info = InfoOf(found->Description(), LSX_STATE_OPEN);
        return LSX_OK;
    });
}

int LSX_API LSX_GetSerialBlock(LSX_Reader reader, unsigned char* block) {
    return Guarded([&] {
        std::shared_ptr<Reader> found;
        const int code = FindReader(reader, found);
        if (code != LSX_OK) return code;
        if (block == nullptr) return LSX_ERR_ARGUMENT;
        ReadDeviceInfo(found->context, block);
        return LSX_OK;
    });
}

int LSX_API LSX_GetDescription(LSX_Reader reader, int form, char* text, int textBytes) {
    return Guarded([&] {
        std::shared_ptr<Reader> found;
        const int code = FindReader(reader, found);
        if (code != LSX_OK) return code;
        if (text == nullptr || textBytes <= 0) return LSX_ERR_ARGUMENT;
        if (form != LSX_DESCRIPTION_FIXED && form != LSX_DESCRIPTION_UTF8) return LSX_ERR_ARGUMENT;
        std::uint8_t info[kDeviceInfoBlockBytes];
        ReadDeviceInfo(found->context, info);
        char fixed[kDescriptionBytes + 3] = {};
        GetDescription(info, fixed);
        if (form == LSX_DESCRIPTION_FIXED) {
            if (textBytes < static_cast<int>(kDescriptionBytes)) return LSX_ERR_ARGUMENT;
            std::memcpy(text, fixed, kDescriptionBytes);
            return LSX_OK;
        }
        // UTF-16LE from byte 1 to its terminator, as UTF-8.
        std::string utf8;
        for (std::size_t at = 1; at + 1 < sizeof fixed; at += 2) {
            std::uint32_t unit = static_cast<std::uint8_t>(fixed[at]) | (static_cast<std::uint8_t>(fixed[at + 1]) << 8);
            if (unit == 0) break;
            if (unit < 0x80) {
                utf8 += static_cast<char>(unit);
            } else if (unit < 0x800) {
                utf8 += static_cast<char>(0xC0 | (unit >> 6));
                utf8 += static_cast<char>(0x80 | (unit & 0x3F));
            } else {
                utf8 += static_cast<char>(0xE0 | (unit >> 12));
                utf8 += static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
                utf8 += static_cast<char>(0x80 | (unit & 0x3F));
            }
        }
        if (static_cast<int>(utf8.size()) >= textBytes) return LSX_ERR_ARGUMENT;
        std::memcpy(text, utf8.c_str(), utf8.size() + 1);
        return LSX_OK;
    });
}

int LSX_API LSX_GetBrightness(LSX_Reader reader, int* brightness) {
    return Guarded([&] {
        std::shared_ptr<Reader> found;
        const int code = FindReader(reader, found);
        if (code != LSX_OK) return code;
        if (brightness == nullptr) return LSX_ERR_ARGUMENT;
        *brightness = Brightness(found->context);
        return LSX_OK;
    });
}

int LSX_API LSX_SetBrightness(LSX_Reader reader, int brightness) {
    return Guarded([&] {
        std::shared_ptr<Reader> found;
        const int code = FindReader(reader, found);
        if (code != LSX_OK) return code;
        SetBrightness(found->context, brightness);
        return LSX_OK;
    });
}

int LSX_API LSX_GetContrast(LSX_Reader reader, int* contrast) {
    return Guarded([&] {
        std::shared_ptr<Reader> found;
        const int code = FindReader(reader, found);
        if (code != LSX_OK) return code;
        if (contrast == nullptr) return LSX_ERR_ARGUMENT;
        *contrast = Contrast(found->context);
        return LSX_OK;
    });
}

int LSX_API LSX_SetContrast(LSX_Reader reader, int contrast) {
    return Guarded([&] {
        std::shared_ptr<Reader> found;
        const int code = FindReader(reader, found);
        if (code != LSX_OK) return code;
        SetContrast(found->context, contrast);
        return LSX_OK;
    });
}

int LSX_API LSX_Beep(LSX_Reader reader, int beepType, int deadlineMs, LSX_Cancel cancel) {
    return Guarded([&] {
        CallArguments call;
        const int code = Arguments(reader, deadlineMs, cancel, call);
        if (code != LSX_OK) return code;
        if (beepType < 0 || beepType > 2) return LSX_ERR_ARGUMENT;
        return SoundBeep(*call.reader, beepType, call.deadline, call.cancel.get());
    });
}

int LSX_API LSX_FingerPresent(LSX_Reader reader, int deadlineMs, LSX_Cancel cancel, int* present) {
    return Guarded([&] {
        CallArguments call;
        const int code = Arguments(reader, deadlineMs, cancel, call);
        if (code != LSX_OK) return code;
        if (present == nullptr) return LSX_ERR_ARGUMENT;
        int answer = LSX_FINGER_UNKNOWN;
        const int result = AskFinger(*call.reader, call.deadline, call.cancel.get(), answer);
        if (result == LSX_OK) *present = answer;
        return result;
    });
}

int LSX_API LSX_Capture(LSX_Reader reader, unsigned char* image, int deadlineMs, LSX_Cancel cancel,
                        LSX_FrameInfo* frame) {
    return Guarded([&] {
        CallArguments call;
        const int code = Arguments(reader, deadlineMs, cancel, call);
        if (code != LSX_OK) return code;
        if (image == nullptr) return LSX_ERR_ARGUMENT;
        LSX_FrameInfo info{};
        const int result = CaptureImage(*call.reader, image, info, call.deadline, call.cancel.get());
        if (result == LSX_OK && frame != nullptr) *frame = info;
        return result;
    });
}

int LSX_API LSX_AutoCapture(LSX_Reader reader, int minQuality, int consecutive, int deadlineMs, LSX_Cancel cancel,
                            unsigned char* image, LSX_FrameInfo* frame) {
    return Guarded([&] {
        CallArguments call;
        const int code = Arguments(reader, deadlineMs, cancel, call);
        if (code != LSX_OK) return code;
        if (image == nullptr || minQuality < 0 || minQuality > 100 || consecutive < 1) return LSX_ERR_ARGUMENT;
        LSX_FrameInfo info{};
        const int result =
            AutoCapture(*call.reader, minQuality, consecutive, call.deadline, call.cancel.get(), image, info);
        if (result == LSX_OK && frame != nullptr) *frame = info;
        return result;
    });
}

int LSX_API LSX_StartPreview(LSX_Reader reader, LSX_PreviewCallback callback, void* context) {
    return Guarded([&] {
        std::shared_ptr<Reader> found;
        const int code = FindReader(reader, found);
        if (code != LSX_OK) return code;
        if (callback == nullptr) return LSX_ERR_ARGUMENT;
        if (found->removed.load()) return LSX_ERR_REMOVED;
        auto stream = std::make_shared<PreviewStream>(found, callback, context);
        if (!found->SetStream(stream)) return LSX_ERR_BUSY;
        const int started = stream->Start();
        if (started != LSX_OK) found->DropStream(stream);
        return started;
    });
}

int LSX_API LSX_StopPreview(LSX_Reader reader, int deadlineMs) {
    return Guarded([&] {
        std::shared_ptr<Reader> found;
        const int code = FindReader(reader, found);
        if (code != LSX_OK) return code;
        Deadline deadline(0);
        if (!DeadlineOf(deadlineMs, deadline)) return LSX_ERR_ARGUMENT;
        std::shared_ptr<PreviewStream> stream = found->Stream();
        if (!stream) return LSX_OK;
        stream->RequestStop();
        found->DropStream(stream);
        if (stream->OnDeliveryThread()) return deadline.Immediate() ? LSX_OK : LSX_ERR_REENTRANT;
        // The device is free once the reads have ended, which the stop does at once.
        stream->WaitAcquisitionEnded(Deadline(2000));
        return stream->WaitDeliveryEnded(deadline) ? LSX_OK : LSX_ERR_TIMEOUT;
    });
}

int LSX_API LSX_NewCancel(LSX_Cancel* cancel) {
    return Guarded([&] {
        if (cancel == nullptr) return LSX_ERR_ARGUMENT;
        *cancel = reinterpret_cast<LSX_Cancel>(
            HandleTable::Instance().Add(HandleKind::Cancel, std::make_shared<CancelSignal>()));
        return LSX_OK;
    });
}

int LSX_API LSX_RaiseCancel(LSX_Cancel cancel) {
    return Guarded([&] {
        std::shared_ptr<CancelSignal> signal;
        const int code = CodeOf(HandleTable::Instance().Find(HandleKind::Cancel, ValueOf(cancel), signal));
        if (code != LSX_OK) return code;
        signal->Raise();
        return LSX_OK;
    });
}

int LSX_API LSX_ResetCancel(LSX_Cancel cancel) {
    return Guarded([&] {
        std::shared_ptr<CancelSignal> signal;
        const int code = CodeOf(HandleTable::Instance().Find(HandleKind::Cancel, ValueOf(cancel), signal));
        if (code != LSX_OK) return code;
        signal->Reset();
        return LSX_OK;
    });
}

int LSX_API LSX_FreeCancel(LSX_Cancel cancel) {
    return Guarded([&] {
        std::shared_ptr<void> object;
        const int code = CodeOf(HandleTable::Instance().Remove(HandleKind::Cancel, ValueOf(cancel), object));
        if (code != LSX_OK) return code;
        std::static_pointer_cast<CancelSignal>(object)->Raise();
        return LSX_OK;
    });
}

int LSX_API LSX_WatchReaders(LSX_WatchCallback callback, void* context, LSX_Watch* watch) {
    return Guarded([&] {
        if (callback == nullptr || watch == nullptr) return LSX_ERR_ARGUMENT;
        *watch = nullptr;
        auto made = std::make_shared<Watch>();
        made->callback = callback;
        made->context = context;
        const std::uintptr_t handle = HandleTable::Instance().Add(HandleKind::Watch, made);
        // The handle is the caller's before the first event: a callback may
        // stop the watch it belongs to.
        *watch = reinterpret_cast<LSX_Watch>(handle);
        const int code = StartWatching(made);
        if (code != LSX_OK) {
            *watch = nullptr;
            std::shared_ptr<void> object;
            HandleTable::Instance().Remove(HandleKind::Watch, handle, object);
            return code;
        }
        return LSX_OK;
    });
}

int LSX_API LSX_StopWatching(LSX_Watch watch, int deadlineMs) {
    return Guarded([&] {
        Deadline deadline(0);
        if (!DeadlineOf(deadlineMs, deadline)) return LSX_ERR_ARGUMENT;
        std::shared_ptr<void> object;
        const int code = CodeOf(HandleTable::Instance().Remove(HandleKind::Watch, ValueOf(watch), object));
        if (code != LSX_OK) return code;
        return StopWatching(std::static_pointer_cast<Watch>(object), deadline);
    });
}

}  // extern "C"
