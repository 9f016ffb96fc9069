#include "platform/win32/win32_system.h"

#include "platform/win32/win32_api.h"

namespace livescan::win32 {

std::uint32_t Ticks() {
    return GetTickCount();
}

void SleepFor(std::uint32_t ms) {
    ::Sleep(ms);
}

namespace {

// Which of the threads ever given one identifier a mark names: 32 bits of
// its creation time, in the system's 100 ns units.
std::uint32_t CreationDigest(const FILETIME& created) {
    return created.dwLowDateTime ^ (created.dwHighDateTime << 16) ^ (created.dwHighDateTime >> 16);
}

}  // namespace

ThreadMark ThisThreadMark() {
    // A plain value of the thread's own: nothing to free when it ends.
    static thread_local ThreadMark mark = kNoThread;
    if (mark == kNoThread) {
        FILETIME created{}, exited{}, kernel{}, user{};
        const std::uint32_t digest =
            GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user) ? CreationDigest(created) : 0;
        // A thread identifier is never 0, so neither is the mark.
        mark = (static_cast<ThreadMark>(digest) << 32) | GetCurrentThreadId();
    }
    return mark;
}

bool ThreadMarkEnded(ThreadMark mark) {
    const DWORD id = static_cast<DWORD>(mark);
    HANDLE thread = OpenThread(SYNCHRONIZE | THREAD_QUERY_LIMITED_INFORMATION, FALSE, id);
    // No thread has the identifier any more: the one the mark names has
    // ended, and every handle to it is closed. Any other refusal (a thread
    // that the library may not open) cannot tell.
    if (thread == nullptr) return GetLastError() == ERROR_INVALID_PARAMETER;
    bool ended = false;
    // The identifier now names another process's thread.
    const DWORD process = GetProcessIdOfThread(thread);
    if (process != 0 && process != GetCurrentProcessId()) ended = true;
    // Or a later thread of this process.
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!ended && mark >> 32 != 0 && GetThreadTimes(thread, &created, &exited, &kernel, &user)) {
        ended = CreationDigest(created) != static_cast<std::uint32_t>(mark >> 32);
    }
    // Or the thread itself, which has ended while another handle keeps its object.
    if (!ended) ended = WaitForSingleObject(thread, 0) == WAIT_OBJECT_0;
    ::CloseHandle(thread);
    return ended;
}

void PinModuleOf(const void* code) {
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                       reinterpret_cast<LPCWSTR>(code), &module);
}

}  // namespace livescan::win32
