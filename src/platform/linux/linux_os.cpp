// The Linux backend as the platform of the binary it is linked into. In a
// file of its own: a binary that defines its own Os() (a test that drives
// the backend's members beside the simulated platform) takes the backend
// without this definition.
#include <new>

#include "platform/linux/linux_platform.h"

namespace livescan {

// Never destroyed: the capture context releases its links while the library
// unloads, after ordinary static objects may already be gone.
Platform& Os() {
    alignas(linux_backend::LinuxPlatform) static unsigned char storage[sizeof(linux_backend::LinuxPlatform)];
    static linux_backend::LinuxPlatform* const platform = new (storage) linux_backend::LinuxPlatform();
    return *platform;
}

}  // namespace livescan
