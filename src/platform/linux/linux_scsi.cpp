#include "platform/linux/linux_scsi.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/linux/linux_nodes.h"
#include "platform/linux/linux_platform.h"
#include "platform/linux/linux_poll.h"
#include "platform/thread_cancel.h"

namespace livescan::linux_backend {

namespace {

// The SCSI layer's words for a command that ran out of its time limit: the
// host adapter's DID_TIME_OUT, the driver's DRIVER_TIMEOUT (in the low four
// bits of driver_status, beside the suggestion bits).
constexpr unsigned short kHostTimedOut = 0x03;
constexpr unsigned short kDriverStatusMask = 0x0F;
constexpr unsigned short kDriverTimedOut = 0x06;

// Another request's answer is ready, not this one's: its own thread takes
// it within moments. The wait for this one goes on after this pause.
constexpr long kOtherAnswerPauseNs = 1000000;

std::atomic<unsigned> packIds{0};

// Tells the driver to hand each read the answer to its own request (by its
// pack_id) rather than the first that is ready: several threads may each
// have a command under way on one node, and an answer read by another than
// its own would land its data in that one's area.
IoStatus MatchAnswers(int fd) {
    if (NodeSgState(fd) == SgState::Matching) return IoStatus::Done;
    int on = 1;
    if (ioctl(fd, SG_SET_FORCE_PACK_ID, &on) != 0) return Gone(errno) ? IoStatus::Closed : IoStatus::Failed;
    SetNodeSgState(fd, SgState::Matching);
    return IoStatus::Done;
}

// One read of this request's answer, if it is there; false with errno set
// when it is not (EAGAIN: not yet, or another's is ready).
bool ReadAnswer(int fd, sg_io_hdr_t& answer) {
    for (;;) {
        const ssize_t n = read(fd, &answer, sizeof answer);
        if (n == static_cast<ssize_t>(sizeof answer)) return true;
        if (n < 0 && errno == EINTR) continue;
        if (n >= 0) errno = EIO;  // not an answer of this form
        return false;
    }
}

// The wait ended while the command was with the device. The sg driver cannot
// call it back, and the descriptor takes no further command: the caller opens
// the node again. Nothing reaches the caller's area afterwards: without
// SG_FLAG_DIRECT_IO the driver moves the data into it only when the answer
// is read, which never happens now; and once the descriptor is closed the
// request is an orphan, whose answer the driver drops.
IoStatus Abandon(int fd) {
    SetNodeSgState(fd, SgState::Abandoned);
    return IoStatus::Abandoned;
}

// Waits for the answer to the request `header` wrote, beside the stop, and
// reads it back.
IoStatus AwaitAnswer(int fd, const sg_io_hdr_t& header, int stopFd, std::uint64_t deadline, std::uint32_t asked,
                     std::uint32_t& moved) {
    for (;;) {
        const Ready ready = WaitReady(fd, POLLIN, stopFd, deadline);
        sg_io_hdr_t answer = header;  // asks for this request's answer by its pack_id
        if (ready == Ready::TimedOut) {
            // The answer may have come as the time ran out.
            if (ReadAnswer(fd, answer)) return SgOutcome(true, answer, asked, moved);
            return Abandon(fd);
        }
        if (ready == Ready::Stopped) return Abandon(fd);
        if (ready == Ready::HungUp) return IoStatus::Closed;  // the device is going
        if (ready == Ready::Failed) {
            Abandon(fd);
            return IoStatus::Failed;
        }
        if (ReadAnswer(fd, answer)) return SgOutcome(true, answer, asked, moved);
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            const timespec pause{0, kOtherAnswerPauseNs};
            nanosleep(&pause, nullptr);
            continue;
        }
        const bool gone = Gone(errno);
        Abandon(fd);
        return gone ? IoStatus::Closed : IoStatus::Failed;
    }
}

}  // namespace

int NextPackId() {
    return static_cast<int>(packIds.fetch_add(1, std::memory_order_relaxed) % 0x7FFFFFFEu) + 1;
}

void BuildSgRequest(const ScsiRequest& request, std::uint32_t limitMs, unsigned char* sense, sg_io_hdr_t& header) {
    std::memset(&header, 0, sizeof header);
    header.interface_id = 'S';
    header.dxfer_direction = request.length == 0 ? SG_DXFER_NONE : request.dataIn ? SG_DXFER_FROM_DEV : SG_DXFER_TO_DEV;
    header.cmd_len = request.cdbLength <= sizeof request.cdb ? request.cdbLength : sizeof request.cdb;
    header.mx_sb_len = kSenseBytes;
    header.dxfer_len = request.length;
    header.dxferp = request.data;
    header.cmdp = const_cast<unsigned char*>(request.cdb);
    header.sbp = sense;
    header.timeout = limitMs;
}

IoStatus SgOutcome(bool completed, const sg_io_hdr_t& returned, std::uint32_t asked, std::uint32_t& moved) {
    moved = 0;
    if (!completed) return IoStatus::Failed;
    // Status good from the device, nothing from the adapter (a timeout, a
    // reset, a device gone) and nothing from the driver; a command that any
    // of them ended did not do what was asked, whatever it moved.
    if (returned.host_status == kHostTimedOut || (returned.driver_status & kDriverStatusMask) == kDriverTimedOut) {
        return IoStatus::TimedOut;
    }
    if (returned.status != 0 || returned.host_status != 0 || returned.driver_status != 0) return IoStatus::Failed;
    const std::int64_t residue = returned.resid;
    const std::int64_t got = residue <= 0 ? asked : residue >= asked ? 0 : asked - residue;
    moved = static_cast<std::uint32_t>(got);
    return IoStatus::Done;
}

std::uint32_t SgLimitMs(std::uint32_t timeoutSeconds, std::uint32_t waitMs) {
    const std::uint64_t own = static_cast<std::uint64_t>(timeoutSeconds) * 1000u;
    const std::uint64_t limit = waitMs != kNoTimeLimit && waitMs < own ? waitMs : own;
    return limit > 0xFFFFFFFEu ? 0xFFFFFFFEu : static_cast<std::uint32_t>(limit);
}

IoStatus LinuxPlatform::ScsiPassThrough(OsHandle handle, const ScsiRequest& request, std::uint32_t waitMs,
                                        OsHandle stop, std::uint32_t& moved) {
    moved = 0;
    const int fd = Fd(handle);
    if (fd < 0 || (request.data == nullptr && request.length > 0)) return IoStatus::Failed;
    // A stop raised before the command goes out keeps it from going out.
    if (StopRaised(stop)) return IoStatus::Cancelled;
    if (NodeSgState(fd) == SgState::Abandoned) return IoStatus::Failed;
    const IoStatus matching = MatchAnswers(fd);
    if (matching != IoStatus::Done) return matching;

    unsigned char sense[kSenseBytes] = {};
    sg_io_hdr_t header;
    BuildSgRequest(request, SgLimitMs(request.timeoutSeconds, waitMs), sense, header);
    header.pack_id = NextPackId();
    ssize_t written = 0;
    do {
        written = write(fd, &header, sizeof header);
    } while (written < 0 && errno == EINTR);
    if (written < 0) return Gone(errno) ? IoStatus::Closed : IoStatus::Failed;
    if (written != static_cast<ssize_t>(sizeof header)) return Abandon(fd);

    // The command is with the device. A thread cancelled in the wait leaves
    // it there too.
    UndoUnlessKept leftIfCancelled([fd] { Abandon(fd); });
    const IoStatus status = AwaitAnswer(fd, header, Fd(stop), DeadlineOf(waitMs), request.length, moved);
    leftIfCancelled.Keep();
    return status;
}

}  // namespace livescan::linux_backend
