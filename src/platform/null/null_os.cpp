// The null backend as the platform of the binary it is linked into; in a
// file of its own, as every backend's Os().
#include <new>

#include "platform/null/null_platform.h"

namespace livescan {

Platform& Os() {
    alignas(null_backend::NullPlatform) static unsigned char storage[sizeof(null_backend::NullPlatform)];
    static null_backend::NullPlatform* const platform = new (storage) null_backend::NullPlatform();
    return *platform;
}

}  // namespace livescan
