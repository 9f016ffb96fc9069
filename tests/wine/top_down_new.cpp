// Linked into the 64-bit host programs of the end-to-end tests: every
// operator new of the program is served from the top of the address space,
// above 4 GB, so that each buffer the program hands the library has an
// address no 32-bit value can hold. Under Wine the heap and the stack lie
// below 4 GB, where a pointer cut to 32 bits somewhere in the library would
// still work. Nothing is given back: the programs are short-lived.
#include <windows.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>

namespace {

constexpr std::size_t kArenaBytes = std::size_t{16} << 20;
constexpr std::uintptr_t k4GB = std::uintptr_t{1} << 32;

// Wine places a large top-down block below 4 GB; one of this size lands at
// the top. Failing that, a block at a fixed address above 4 GB.
unsigned char* Arena() {
    static unsigned char* const base = [] {
        void* block = VirtualAlloc(nullptr, kArenaBytes, MEM_RESERVE | MEM_COMMIT | MEM_TOP_DOWN, PAGE_READWRITE);
        for (std::uintptr_t at = 16 * k4GB; reinterpret_cast<std::uintptr_t>(block) < k4GB && at >= k4GB; at -= k4GB) {
            if (block != nullptr) VirtualFree(block, 0, MEM_RELEASE);
            block = VirtualAlloc(reinterpret_cast<void*>(at), kArenaBytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
        }
        if (reinterpret_cast<std::uintptr_t>(block) < k4GB) {
            std::fprintf(stderr, "top_down_new: no memory above 4 GB (%p)\n", block);
            std::abort();
        }
        return static_cast<unsigned char*>(block);
    }();
    return base;
}

std::atomic<std::size_t> used{0};

void* Take(std::size_t bytes, std::size_t alignment) noexcept {
    if (alignment < 16) alignment = 16;
    unsigned char* base = Arena();
    std::size_t start = used.load(std::memory_order_relaxed);
    for (;;) {
        const std::size_t at = (start + alignment - 1) & ~(alignment - 1);
        if (at > kArenaBytes || bytes > kArenaBytes - at) return nullptr;
        if (used.compare_exchange_weak(start, at + (bytes == 0 ? 1 : bytes), std::memory_order_relaxed)) {
            return base + at;
        }
    }
}

void* TakeOrThrow(std::size_t bytes, std::size_t alignment) {
    void* block = Take(bytes, alignment);
    if (block == nullptr) throw std::bad_alloc();
    return block;
}

}  // namespace

void* operator new(std::size_t bytes) {
    return TakeOrThrow(bytes, 16);
}
void* operator new[](std::size_t bytes) {
    return TakeOrThrow(bytes, 16);
}
void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept {
    return Take(bytes, 16);
}
void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept {
    return Take(bytes, 16);
}
void* operator new(std::size_t bytes, std::align_val_t alignment) {
    return TakeOrThrow(bytes, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t bytes, std::align_val_t alignment) {
    return TakeOrThrow(bytes, static_cast<std::size_t>(alignment));
}

void operator delete(void*) noexcept {
}
void operator delete[](void*) noexcept {
}
void operator delete(void*, std::size_t) noexcept {
}
void operator delete[](void*, std::size_t) noexcept {
}
void operator delete(void*, std::align_val_t) noexcept {
}
void operator delete[](void*, std::align_val_t) noexcept {
}
void operator delete(void*, std::size_t, std::align_val_t) noexcept {
}
void operator delete[](void*, std::size_t, std::align_val_t) noexcept {
}
