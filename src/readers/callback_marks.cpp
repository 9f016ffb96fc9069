#include "readers/callback_marks.h"

namespace livescan::readers {

namespace {
thread_local CallbackKind markedKind = CallbackKind::None;
thread_local const void* markedOwner = nullptr;
}  // namespace

CallbackMark::CallbackMark(CallbackKind kind, const void* owner) : savedKind_(markedKind), savedOwner_(markedOwner) {
    markedKind = kind;
    markedOwner = owner;
}

CallbackMark::~CallbackMark() {
    markedKind = savedKind_;
    markedOwner = savedOwner_;
}

bool InsideCallback(CallbackKind kind, const void* owner) {
    return markedKind == kind && markedOwner == owner;
}

}  // namespace livescan::readers
