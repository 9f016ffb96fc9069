// The Windows backend's thread marks: a running thread never counts as
// ended; one that returned, or that TerminateThread killed, does, whether or
// not a handle still keeps its object; and a later thread given the same
// identifier is not taken for the one the mark names.
#include <gtest/gtest.h>

#include <atomic>

#include "platform/win32/win32_api.h"
#include "platform/win32/win32_system.h"

namespace livescan::win32 {
namespace {

struct Marked {
    std::atomic<ThreadMark> mark{kNoThread};
    HANDLE release = nullptr;  // the thread waits for it, if given
};

DWORD WINAPI MarkAndWait(void* arg) {
    auto* marked = static_cast<Marked*>(arg);
    marked->mark = ThisThreadMark();
    if (marked->release != nullptr) WaitForSingleObject(marked->release, INFINITE);
    return 0;
}

ThreadMark Started(HANDLE thread, const Marked& marked) {
    while (marked.mark == kNoThread && WaitForSingleObject(thread, 0) == WAIT_TIMEOUT) Sleep(1);
    return marked.mark;
}

bool EndedWithin(ThreadMark mark, int ms) {
    for (int waited = 0; waited < ms; ++waited) {
        if (ThreadMarkEnded(mark)) return true;
        Sleep(1);
    }
    return ThreadMarkEnded(mark);
}

TEST(ThreadMarks, ARunningThreadNeverCountsAsEnded) {
    const ThreadMark me = ThisThreadMark();
    EXPECT_EQ(static_cast<DWORD>(me), GetCurrentThreadId());
    EXPECT_EQ(ThisThreadMark(), me);
    EXPECT_FALSE(ThreadMarkEnded(me));

    Marked marked;
    marked.release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE thread = CreateThread(nullptr, 0, MarkAndWait, &marked, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    const ThreadMark other = Started(thread, marked);
    EXPECT_NE(other, me);
    for (int i = 0; i < 20; ++i) {
        EXPECT_FALSE(ThreadMarkEnded(other));
        Sleep(1);
    }
    SetEvent(marked.release);
    WaitForSingleObject(thread, INFINITE);
    EXPECT_TRUE(ThreadMarkEnded(other)) << "returned, its object kept by a handle";
    CloseHandle(thread);
    EXPECT_TRUE(EndedWithin(other, 1000)) << "returned, its object gone";
    CloseHandle(marked.release);
}

TEST(ThreadMarks, AThreadKilledByTerminateThreadHasEnded) {
    for (const bool keepHandle : {true, false}) {
        Marked marked;
        marked.release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        HANDLE thread = CreateThread(nullptr, 0, MarkAndWait, &marked, 0, nullptr);
        ASSERT_NE(thread, nullptr);
        const ThreadMark mark = Started(thread, marked);
        ASSERT_NE(mark, kNoThread);
        EXPECT_FALSE(ThreadMarkEnded(mark));
        ASSERT_TRUE(TerminateThread(thread, 9));
        // TerminateThread may return before the thread has ended.
        WaitForSingleObject(thread, 5000);
        if (!keepHandle) CloseHandle(thread);
        EXPECT_TRUE(EndedWithin(mark, 1000)) << (keepHandle ? "handle kept" : "handle closed");
        if (keepHandle) CloseHandle(thread);
        CloseHandle(marked.release);
    }
}

TEST(ThreadMarks, AThreadThatReusedTheIdentifierIsNotTheOneTheMarkNames) {
    // A mark with this thread's identifier and another creation time names
    // a thread that has ended: this one was created at another time.
    const ThreadMark me = ThisThreadMark();
    const ThreadMark earlier = me ^ (static_cast<ThreadMark>(0x5A5A5A5A) << 32);
    EXPECT_TRUE(ThreadMarkEnded(earlier));
    EXPECT_FALSE(ThreadMarkEnded(me));
}

}  // namespace
}  // namespace livescan::win32
