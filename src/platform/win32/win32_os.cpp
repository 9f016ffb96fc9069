// The Windows backend as the platform of the binary it is linked into. In a
// file of its own: a binary that defines its own Os() (the simulated-device
// DLL) takes the backend's services without this definition.
#include <new>

#include "platform/win32/win32_platform.h"

namespace livescan {

// Never destroyed: the capture context releases its links while the library
// unloads, after ordinary static objects may already be gone.
Platform& Os() {
    alignas(win32::Win32Platform) static unsigned char storage[sizeof(win32::Win32Platform)];
    static win32::Win32Platform* const platform = new (storage) win32::Win32Platform();
    return *platform;
}

}  // namespace livescan
