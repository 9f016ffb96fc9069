// Which of the library's callbacks the calling thread is inside, so that a
// call made from a callback that would wait for that same callback does not
// wait for itself.
#pragma once

namespace livescan::readers {

enum class CallbackKind { None, Preview, Watch };

// Marks the calling thread as inside a callback of `kind` for `owner` (the
// reader of a preview stream, the watch) while it lives.
class CallbackMark {
public:
    CallbackMark(CallbackKind kind, const void* owner);
    ~CallbackMark();
    CallbackMark(const CallbackMark&) = delete;
    CallbackMark& operator=(const CallbackMark&) = delete;

private:
    CallbackKind savedKind_;
    const void* savedOwner_;
};

// The calling thread is inside a callback of `kind` for `owner`.
bool InsideCallback(CallbackKind kind, const void* owner);

}  // namespace livescan::readers
