#include "device/transport.h"

namespace livescan {

namespace {

const Transport kNone = {
    TransportKind::None, "none", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, CloseRule::AtOnce,
    RetryRule::SameLink};
const Transport kFailed = {
    TransportKind::Failed, "none", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, CloseRule::AtOnce,
    RetryRule::SameLink};

}  // namespace

const Transport& NoTransport(TransportKind kind) {
    return kind == TransportKind::Failed ? kFailed : kNone;
}

}  // namespace livescan
