// The Linux backend's own promises, below the core: transfers bounded by
// their time and ended by their stop from another thread, the end of the
// other side, the pass-through's outcome and time limit, GBK text, and
// whether a thread has ended.
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <ostream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/linux/linux_scsi.h"
#include "platform/platform.h"

namespace livescan::linux_backend {
namespace {

// A FIFO stands for a device node: opened by the backend like one, fed or
// starved by the test.
class FifoNode : public testing::Test {
protected:
    void SetUp() override {
        char dir[] = "/tmp/livescan-fifo.XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
        path_ = dir_ + "/node";
        ASSERT_EQ(mkfifo(path_.c_str(), 0600), 0);
        ASSERT_EQ(Os().OpenDevice(path_.c_str(), node_), OpenStatus::Ok);
        peer_ = open(path_.c_str(), O_RDWR | O_NONBLOCK);
        ASSERT_GE(peer_, 0);
        stop_ = Os().NewStopSignal();
        ASSERT_NE(stop_, kInvalidHandle);
    }
    void TearDown() override {
        if (peer_ >= 0) close(peer_);
        Os().CloseHandle(node_);
        Os().CloseHandle(stop_);
        unlink(path_.c_str());
        rmdir(dir_.c_str());
    }
    std::string dir_, path_;
    OsHandle node_ = kInvalidHandle;
    OsHandle stop_ = kInvalidHandle;
    int peer_ = -1;
};

TEST_F(FifoNode, AStopFromAnotherThreadEndsAReadWithoutTimeLimit) {
    std::thread closer([&] {
        // Whenever it comes, the stop ends the read: without it the read
        // would wait for ever, and the test's time limit would end it.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        Os().RaiseStop(stop_);
    });
    std::uint8_t buffer[64];
    std::uint32_t done = 7;
    EXPECT_EQ(Os().Read(node_, buffer, sizeof buffer, kNoTimeLimit, stop_, done), IoStatus::Cancelled);
    EXPECT_EQ(done, 0u);
    closer.join();
    EXPECT_TRUE(Os().StopRaised(stop_));
    // Raised once, it ends every transfer after it, before any byte moves.
    ASSERT_EQ(write(peer_, "abc", 3), 3);
    EXPECT_EQ(Os().Read(node_, buffer, sizeof buffer, kNoTimeLimit, stop_, done), IoStatus::Cancelled);
    EXPECT_EQ(Os().Write(node_, "x", 1, kNoTimeLimit, stop_, done), IoStatus::Cancelled);
}

TEST_F(FifoNode, ASilentNodeTimesOutAndLaterBytesAreNotLost) {
    std::uint8_t buffer[64];
    std::uint32_t done = 0;
    EXPECT_EQ(Os().Read(node_, buffer, sizeof buffer, 30, stop_, done), IoStatus::TimedOut);
    ASSERT_EQ(write(peer_, "report", 6), 6);
    ASSERT_EQ(Os().Read(node_, buffer, sizeof buffer, 1000, stop_, done), IoStatus::Done);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), done), "report");
    EXPECT_FALSE(Os().StopRaised(stop_));
}

TEST_F(FifoNode, WritesGoOutWholeAndTheOtherSideGoneIsClosed) {
    std::uint32_t done = 0;
    ASSERT_EQ(Os().Write(node_, "request", 7, 1000, stop_, done), IoStatus::Done);
    EXPECT_EQ(done, 7u);
    char got[8] = {};
    EXPECT_EQ(read(peer_, got, sizeof got), 7);
    // The peer's end gone and this one's own write end closed by reopening
    // read-only: a reader sees the hang-up, as of a device unplugged.
    Os().CloseHandle(node_);
    node_ = open(path_.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(node_, 0);
    close(peer_);
    peer_ = -1;
    std::uint8_t buffer[8];
    EXPECT_EQ(Os().Read(node_, buffer, sizeof buffer, kNoTimeLimit, stop_, done), IoStatus::Closed);
}

TEST(OpenDevice, WhatCannotBeOpenedIsFailedAndAPipeServiceIsNeverThere) {
    OsHandle handle = 5;
    EXPECT_EQ(Os().OpenDevice("/nonexistent/sg9", handle), OpenStatus::Failed);
    EXPECT_EQ(handle, kInvalidHandle);
    EXPECT_EQ(Os().OpenDevice(nullptr, handle), OpenStatus::Failed);
    EXPECT_FALSE(Os().WaitPipe("\\\\.\\PIPE\\QiraUkey", 1000));
    EXPECT_EQ(Os().OpenPipe("\\\\.\\PIPE\\QiraUkey", handle), OpenStatus::Failed);
}

// --- the pass-through's outcome, from the header the sg driver returns ---

struct OutcomeCase {
    const char* name;
    unsigned char status;
    unsigned short host;
    unsigned short driver;
    int resid;
    IoStatus expected;
    std::uint32_t moved;
};

// A case is named by its name alone, in the test's name too (not by its
// bytes, pointers among them, which differ from run to run).
void PrintTo(const OutcomeCase& c, std::ostream* out) {
    *out << c.name;
}

class SgOutcomeTable : public testing::TestWithParam<OutcomeCase> {};

TEST_P(SgOutcomeTable, OnlyAllGoodIsDoneAndTheResidueIsBounded) {
    const OutcomeCase& c = GetParam();
    sg_io_hdr_t header{};
    header.status = c.status;
    header.host_status = c.host;
    header.driver_status = c.driver;
    header.resid = c.resid;
    std::uint32_t moved = 99;
    EXPECT_EQ(SgOutcome(true, header, 36, moved), c.expected);
    EXPECT_EQ(moved, c.moved);
    EXPECT_EQ(SgOutcome(false, sg_io_hdr_t{}, 36, moved), IoStatus::Failed);
    EXPECT_EQ(moved, 0u);
}

INSTANTIATE_TEST_SUITE_P(Headers, SgOutcomeTable,
                         testing::Values(OutcomeCase{"all_good", 0, 0, 0, 0, IoStatus::Done, 36},
                                         OutcomeCase{"short_answer", 0, 0, 0, 20, IoStatus::Done, 16},
                                         OutcomeCase{"residue_beyond_the_length", 0, 0, 0, 5000, IoStatus::Done, 0},
                                         OutcomeCase{"negative_residue", 0, 0, 0, -8, IoStatus::Done, 36},
                                         OutcomeCase{"check_condition", 0x02, 0, 0x08, 0, IoStatus::Failed, 0},
                                         OutcomeCase{"target_gone", 0, 0x01, 0, 0, IoStatus::Failed, 0},
                                         OutcomeCase{"host_timed_out", 0, 0x03, 0, 0, IoStatus::TimedOut, 0},
                                         OutcomeCase{"driver_timed_out", 0, 0, 0x06, 0, IoStatus::TimedOut, 0},
                                         OutcomeCase{"driver_error", 0, 0, 0x04, 0, IoStatus::Failed, 0}),
                         [](const testing::TestParamInfo<OutcomeCase>& test) { return test.param.name; });

TEST(SgRequest, TheKernelsLimitIsTheCommandsOwnOrTheShorterWait) {
    EXPECT_EQ(SgLimitMs(3600, 3605000), 3600000u);
    EXPECT_EQ(SgLimitMs(8, 13000), 8000u);
    EXPECT_EQ(SgLimitMs(3600, 2000), 2000u);
    EXPECT_EQ(SgLimitMs(3600, kNoTimeLimit), 3600000u);
    EXPECT_EQ(SgLimitMs(0xFFFFFFFFu, kNoTimeLimit), 0xFFFFFFFEu);

    ScsiRequest request;
    request.cdb[0] = 0xFF;
    request.cdbLength = 10;
    std::uint8_t data[28];
    request.dataIn = true;
    request.data = data;
    request.length = sizeof data;
    unsigned char sense[kSenseBytes];
    sg_io_hdr_t header;
    BuildSgRequest(request, 3600000, sense, header);
    EXPECT_EQ(header.interface_id, 'S');
    EXPECT_EQ(header.dxfer_direction, SG_DXFER_FROM_DEV);
    EXPECT_EQ(header.cmd_len, 10);
    EXPECT_EQ(header.dxferp, data);
    EXPECT_EQ(header.dxfer_len, 28u);
    EXPECT_EQ(header.timeout, 3600000u);
    EXPECT_EQ(header.mx_sb_len, kSenseBytes);
    request.data = nullptr;
    request.length = 0;
    request.dataIn = false;
    request.cdbLength = 200;  // never more of the block than it holds
    BuildSgRequest(request, 1, sense, header);
    EXPECT_EQ(header.dxfer_direction, SG_DXFER_NONE);
    EXPECT_EQ(header.cmd_len, 16);
}

// A node that is not the sg driver's cannot be told to match answers to
// their requests: nothing is written to it, rather than a command whose
// answer could reach another's area.
TEST_F(FifoNode, APassThroughOnANodeThatIsNotTheSgDriversSendsNothing) {
    std::uint8_t data[28];
    ScsiRequest request;
    request.cdb[0] = 0xFF;
    request.dataIn = true;
    request.data = data;
    request.length = sizeof data;
    std::uint32_t moved = 9;
    EXPECT_EQ(Os().ScsiPassThrough(node_, request, 1000, stop_, moved), IoStatus::Failed);
    EXPECT_EQ(moved, 0u);
    char got[128];
    EXPECT_EQ(read(peer_, got, sizeof got), -1) << "nothing was written";
    Os().RaiseStop(stop_);
    EXPECT_EQ(Os().ScsiPassThrough(node_, request, 1000, stop_, moved), IoStatus::Cancelled);
}

TEST(SgRequest, EachRequestHasANumberOfItsOwnNeverTheOneThatAsksForAny) {
    const int first = NextPackId();
    int previous = first;
    for (int i = 0; i < 1000; ++i) {
        const int id = NextPackId();
        EXPECT_GT(id, 0);
        EXPECT_NE(id, previous);
        previous = id;
    }
}

TEST(Text, GbkBecomesUtf16WithItsTerminator) {
    const char gbk[] = "\xD6\xB8\xCE\xC6";  // 指纹
    std::uint16_t out[8] = {};
    EXPECT_EQ(Os().Gbk936ToUtf16(gbk, nullptr, 0), 3);
    ASSERT_EQ(Os().Gbk936ToUtf16(gbk, out, 8), 3);
    EXPECT_EQ(out[0], 0x6307);
    EXPECT_EQ(out[1], 0x7EB9);
    EXPECT_EQ(out[2], 0);
    EXPECT_EQ(Os().Gbk936ToUtf16(gbk, out, 2), 0) << "does not fit";
}

TEST(Clock, TicksMoveWithSleeps) {
    const std::uint32_t start = Os().TickCount();
    Os().SleepMs(20);
    EXPECT_GE(static_cast<std::uint32_t>(Os().TickCount() - start), 20u);
    EXPECT_EQ(Os().TakeMessage(0, 136), MessageTake::None);
}

// Whether a thread has ended, asked of the kernel by its identifier: a
// running thread never has; one that returned, and one ended by the exit
// system call without unwinding (what TerminateThread does on Windows),
// have once the kernel is done with them.
bool EndedWithin(ThreadMark mark, int ms) {
    for (int waited = 0; waited < ms; ++waited) {
        if (Os().ThreadEnded(mark)) return true;
        Os().SleepMs(1);
    }
    return Os().ThreadEnded(mark);
}

void* ExitWithoutUnwinding(void* mark) {
    *static_cast<std::atomic<ThreadMark>*>(mark) = Os().ThisThread();
    syscall(SYS_exit, 0);
    return nullptr;
}

TEST(Threads, AThreadHasEndedOnlyOnceTheKernelSaysSo) {
    const ThreadMark me = Os().ThisThread();
    EXPECT_NE(me, kNoThread);
    EXPECT_EQ(Os().ThisThread(), me);
    EXPECT_FALSE(Os().ThreadEnded(me));

    std::atomic<ThreadMark> running{kNoThread};
    std::atomic<bool> stop{false};
    std::thread thread([&] {
        running = Os().ThisThread();
        while (!stop) Os().SleepMs(1);
    });
    while (running == kNoThread) std::this_thread::yield();
    EXPECT_NE(running.load(), me);
    EXPECT_FALSE(Os().ThreadEnded(running));
    Os().SleepMs(20);
    EXPECT_FALSE(Os().ThreadEnded(running)) << "a running thread never counts as ended";
    stop = true;
    thread.join();
    EXPECT_TRUE(EndedWithin(running, 1000));

    std::atomic<ThreadMark> killed{kNoThread};
    pthread_t raw;
    ASSERT_EQ(pthread_create(&raw, nullptr, ExitWithoutUnwinding, &killed), 0);
    // The kernel clears the thread's identifier word on any exit, so the
    // join returns.
    pthread_join(raw, nullptr);
    ASSERT_NE(killed.load(), kNoThread);
    EXPECT_TRUE(EndedWithin(killed, 1000));
}

}  // namespace
}  // namespace livescan::linux_backend
