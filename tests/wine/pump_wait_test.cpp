// PumpWait on the real message queue of the calling thread: which messages
// it dispatches, which it leaves queued, and how a quit message ends it.
#include <gtest/gtest.h>

#include <thread>
#include <utility>
#include <vector>

#include "capture/pump_wait.h"
#include "platform/win32/win32_api.h"

namespace livescan {
namespace {

// Marks the messages a test posts, so that whatever the system sends the
// window on its own is not counted.
constexpr LPARAM kMark = 0x5A3C1302;

std::vector<std::pair<UINT, WPARAM>> g_dispatched;

LRESULT CALLBACK RecordingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (lParam == kMark) {
        g_dispatched.emplace_back(message, wParam);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

class PumpWaitTest : public ::testing::Test {
protected:
    void SetUp() override {
        MSG msg;
        PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);  // gives the thread its queue
        WNDCLASSA cls{};
        cls.lpfnWndProc = RecordingProc;
        cls.hInstance = GetModuleHandleA(nullptr);
        cls.lpszClassName = "PumpWaitTestWindow";
        RegisterClassA(&cls);
        // A fresh Wine prefix starts its desktop process with the first window;
        // with many Wine processes starting at once that has been seen to fail
        // the first attempt, so a few are made before the test gives up.
        for (int attempt = 0; attempt < 5 && window_ == nullptr; ++attempt) {
            if (attempt > 0) Sleep(200);
            window_ =
                CreateWindowExA(0, cls.lpszClassName, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, cls.hInstance, nullptr);
        }
        ASSERT_NE(window_, nullptr) << "error " << GetLastError();
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        }
        g_dispatched.clear();
    }
    void TearDown() override {
        if (window_ != nullptr) DestroyWindow(window_);
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        }
    }

    void PostToWindow(UINT message, WPARAM wParam) { ASSERT_TRUE(PostMessageA(window_, message, wParam, kMark)); }
    void PostToThread(UINT message, WPARAM wParam) {
        ASSERT_TRUE(PostThreadMessageA(GetCurrentThreadId(), message, wParam, kMark));
    }
    // Removes and returns the wParams of queued messages `message`.
    static std::vector<WPARAM> TakeQueued(UINT message) {
        std::vector<WPARAM> found;
        MSG msg;
        while (PeekMessageA(&msg, nullptr, message, message, PM_REMOVE)) found.push_back(msg.wParam);
        return found;
    }

    HWND window_ = nullptr;
};

TEST_F(PumpWaitTest, DispatchesMessagesUpTo136AndLeavesTheRestQueued) {
    PostToWindow(0x00, 1);
    PostToThread(0x60, 2);
    PostToWindow(0x44, 3);
    PostToWindow(0x88, 4);  // 136, the last one dispatched
    PostToWindow(0x89, 5);
    PostToThread(0x89, 6);
    PostToWindow(WM_TIMER, 7);
    PostToWindow(WM_USER + 1, 8);

    EXPECT_EQ(PumpWait(0), 1);

    const std::vector<std::pair<UINT, WPARAM>> expected = {{0x00, 1}, {0x44, 3}, {0x88, 4}};
    EXPECT_EQ(g_dispatched, expected);
    EXPECT_TRUE(TakeQueued(0x60).empty()) << "the thread message was taken";
    EXPECT_EQ(TakeQueued(0x89), (std::vector<WPARAM>{5, 6}));
    EXPECT_EQ(TakeQueued(WM_TIMER), (std::vector<WPARAM>{7}));
    EXPECT_EQ(TakeQueued(WM_USER + 1), (std::vector<WPARAM>{8}));
}

// Both ways a host asks its thread to quit: a posted WM_QUIT and
// PostQuitMessage's flag.
TEST_F(PumpWaitTest, QuitEndsTheWaitAtOnceAndIsNotPostedAgain) {
    for (const bool viaFlag : {false, true}) {
        SCOPED_TRACE(viaFlag ? "PostQuitMessage" : "posted WM_QUIT");
        g_dispatched.clear();
        PostToWindow(0x44, 1);
        if (viaFlag) {
            PostQuitMessage(42);
        } else {
            ASSERT_TRUE(PostThreadMessageA(GetCurrentThreadId(), WM_QUIT, 42, 0));
            PostToWindow(0x44, 2);  // behind the quit: not reached
        }

        const DWORD start = GetTickCount();
        EXPECT_EQ(PumpWait(5000), 0);
        EXPECT_LT(GetTickCount() - start, 2500u) << "the wait went on after the quit";

        ASSERT_FALSE(g_dispatched.empty());
        EXPECT_EQ(g_dispatched.front(), (std::pair<UINT, WPARAM>{0x44, 1}));
        EXPECT_TRUE(TakeQueued(WM_QUIT).empty());
        if (!viaFlag) {
            EXPECT_EQ(g_dispatched.size(), 1u);
            EXPECT_EQ(TakeQueued(0x44), (std::vector<WPARAM>{2}));
        }
    }
}

TEST_F(PumpWaitTest, ZeroWaitWithAnEmptyQueueReturnsAtOnce) {
    const DWORD start = GetTickCount();
    EXPECT_EQ(PumpWait(0), 1);
    EXPECT_LT(GetTickCount() - start, 1000u);
    EXPECT_TRUE(g_dispatched.empty());
}

TEST_F(PumpWaitTest, WaitLastsLongerThanAskedAndDispatchesMeanwhile) {
    // Posted from another thread while the wait runs: dispatched on this one.
    std::thread poster([window = window_] {
        Sleep(20);
        PostMessageA(window, 0x44, 9, kMark);
    });
    const DWORD start = GetTickCount();
    const int result = PumpWait(150);
    const DWORD elapsed = GetTickCount() - start;
    poster.join();

    EXPECT_EQ(result, 1);
    // PumpWait reads the same tick counter after this test's first reading.
    EXPECT_GT(elapsed, 150u);
    EXPECT_EQ(g_dispatched, (std::vector<std::pair<UINT, WPARAM>>{{0x44, 9}}));
}

}  // namespace
}  // namespace livescan
