// The seam's default device watch, for a system that announces nothing (and
// for a backend whose system's announcements cannot be had): it looks at the
// three interface lists every period and reports the differences. Its waits
// sleep in slices of kRelistSliceMs on the platform's clock, so that a
// raised stop ends them within one slice.
#pragma once

#include <cstdint>

#include "platform/platform.h"
#include "platform/watch_book.h"

namespace livescan {

constexpr std::uint32_t kRelistSliceMs = 20;

class RelistingWatch;

// A relisting watch on `platform` that has taken its first look; null when
// there is no memory for it. Freed with delete.
RelistingWatch* NewRelistingWatch(Platform& platform, std::uint32_t periodMs = kWatchRelistMs);

class RelistingWatch {
public:
    explicit RelistingWatch(Platform& platform, std::uint32_t periodMs = kWatchRelistMs);

    // The first look. A class whose list cannot be had counts as empty: its
    // interfaces are reported as they arrive once its list can be had.
    // May throw std::bad_alloc.
    void Begin();
    // As Platform::NextDeviceEvent.
    IoStatus Next(std::uint32_t timeoutMs, OsHandle stop, DeviceEvent& event);

private:
    Platform& platform_;
    const std::uint32_t periodMs_;
    std::uint32_t lastLook_ = 0;  // tick of the last look
    WatchBook book_;

    void Look();
};

}  // namespace livescan
