#include "device/hid_link.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "device/operation_bound.h"
#include "platform/platform.h"
#include "platform/thread_cancel.h"

namespace livescan {

namespace {

// Input reports the driver is asked to keep queued for the handle.
constexpr std::uint32_t kQueuedInputReports = 128;

// A device sends the reports of a run back to back, one a millisecond at
// full speed: this long without one means it sends nothing more. A run of
// the largest frame takes about 1.5 s; the drain never takes longer than
// kStaleDrainMs.
constexpr std::uint32_t kQuietMs = 20;
constexpr std::uint32_t kStaleDrainMs = 3000;

// The link is constructed in platform memory, so it must go through FreeHidLink and never through
// delete.
HidLink* NewLink() {
    void* block = Os().Allocate(sizeof(HidLink));
    if (block == nullptr) return nullptr;
    return new (block) HidLink();
}

// The first byte of a report is its id, so a 65-byte report carries 64 bytes. A length of 0 gives
// 0 instead of wrapping round.
std::uint32_t OutputPayload(const HidLink* link) {
    return link->outputReportLength > 0 ? link->outputReportLength - 1u : 0u;
}

std::uint32_t InputPayload(const HidLink* link) {
    return link->inputReportLength > 0 ? link->inputReportLength - 1u : 0u;
}

}  // namespace

HidLinkOpening OpenHidLink(const InterfaceFilter& consider) {
    HidLinkOpening opening;
    HidLink* link = NewLink();
    if (link == nullptr) return opening;

    Platform& os = Os();
    void* list = nullptr;
    // Cancelled in a wait below (the list's reading, the drain), the thread
    // leaves nothing open behind it.
    UndoUnlessKept undo([&] {
        if (list != nullptr) os.CloseInterfaceList(list);
        FreeHidLink(link);
    });
    link->stop = os.NewStopSignal();
    list = os.OpenInterfaceList(InterfaceClass::Hid);
    undo.Keep();
    if (list == nullptr) {
        FreeHidLink(link);
        return opening;
    }
    UndoUnlessKept undoListed([&] {
        os.CloseInterfaceList(list);
        FreeHidLink(link);
    });
    bool prepared = false;
    for (std::uint32_t index = 0; !opening.matched; ++index) {
        InterfaceEntry entry;
        const ListStep step = os.ListInterface(list, index, entry);
        if (step == ListStep::End || step == ListStep::ClassDone) break;
        if (step == ListStep::Skip || (consider && !consider(entry))) continue;
        // Held by the link from the start, so that the link closes it if
        // the thread is cancelled while the device is asked.
        if (os.OpenDevice(entry.node.c_str(), link->handle) != OpenStatus::Ok) {
            link->handle = kInvalidHandle;
            continue;
        }
        std::uint16_t vendorId = 0;
        std::uint16_t productId = 0;
        if (!os.HidAttributes(link->handle, vendorId, productId) || vendorId != kHidVendorId ||
            productId != kHidProductId) {
            os.CloseHandle(link->handle);
            link->handle = kInvalidHandle;
            continue;
        }
        opening.matched = true;
        link->node = entry.node;
        prepared = PrepareReports(link);
        if (prepared) DrainStaleReports(link);
    }
    undoListed.Keep();
    os.CloseInterfaceList(list);
    if (prepared) {
        opening.link = link;
    } else {
        FreeHidLink(link);
    }
    return opening;
}

// Reports still coming from the device before the link has asked anything
// (the rest of a reply to a link closed in the middle of an exchange) would
// be taken for the replies of the new link's first requests.
void DrainStaleReports(HidLink* link) {
    Platform& os = Os();
    const std::uint32_t start = os.TickCount();
    while (static_cast<std::uint32_t>(os.TickCount() - start) < kStaleDrainMs && !OperationOver()) {
        std::uint32_t done = 0;
        if (os.Read(link->handle, link->inputReport, link->inputReportLength, BoundedWait(kQuietMs, link->stop),
                    link->stop, done) != IoStatus::Done) {
            return;
        }
    }
}

void FreeHidLink(HidLink* link) {
    if (link == nullptr) return;
    Platform& os = Os();
    if (link->handle != kInvalidHandle) os.CloseHandle(link->handle);
    if (link->stop != kInvalidHandle) os.CloseHandle(link->stop);
    // This releases the input buffer as well, since both reports share one block.
    os.Release(link->outputReport);
    link->~HidLink();
    os.Release(link);
}

void StopHidLink(HidLink* link) {
    if (link != nullptr && link->stop != kInvalidHandle) Os().RaiseStop(link->stop);
}

bool HidLinkStopped(const HidLink* link) {
    return link != nullptr && link->stop != kInvalidHandle && Os().StopRaised(link->stop);
}

bool PrepareReports(HidLink* link) {
    if (link == nullptr) return false;
    Platform& os = Os();
    os.HidSetInputBuffers(link->handle, kQueuedInputReports);
    std::uint16_t inputLength = 0;
    std::uint16_t outputLength = 0;
    if (!os.HidReportLengths(link->handle, inputLength, outputLength)) return false;
    link->outputReportLength = outputLength;
    link->inputReportLength = inputLength;
    // A length of 1 is the id byte alone and would leave no room for data.
    if (outputLength <= 1 || inputLength <= 1) return false;
    os.Release(link->outputReport);
    // Both pointers are cleared before the new allocation, so a failure leaves nothing for
    // FreeHidLink to release twice.
    link->outputReport = nullptr;
    link->inputReport = nullptr;
    auto* reports = static_cast<std::uint8_t*>(os.Allocate(static_cast<std::size_t>(outputLength) + inputLength));
    if (reports == nullptr) return false;
    link->outputReport = reports;
    // With 65-byte reports in both directions the block is 130 bytes and the input report starts
    // at byte 65.
    link->inputReport = reports + outputLength;
    return true;
}

bool WriteReport(HidLink* link, const std::uint8_t* data, std::uint32_t count) {
    if (link == nullptr || data == nullptr || link->outputReport == nullptr || count > OutputPayload(link)) {
        return false;
    }
    if (count == 0) return true;
    // No report is begun once the operation bounding this thread is over.
    if (OperationOver()) return false;
    std::uint8_t* report = link->outputReport;
    report[0] = 0;
    std::memcpy(report + 1, data, count);
    std::memset(report + 1 + count, 0, OutputPayload(link) - count);
    std::uint32_t done = 0;
    return Os().Write(link->handle, report, link->outputReportLength, BoundedWait(kHidWriteMs, link->stop), link->stop,
                      done) == IoStatus::Done &&
           done == link->outputReportLength;
}

bool WriteReports(HidLink* link, const std::uint8_t* data, std::uint32_t length) {
    if (length == 0) return true;
    if (link == nullptr || data == nullptr) return false;
    const std::uint32_t payload = OutputPayload(link);
    if (payload == 0) return false;
    while (length > 0) {
        // With a payload of 64, a 100-byte run goes out as 64 and 36 bytes, the second report
        // padded with zeros.
        const std::uint32_t n = std::min(length, payload);
        if (!WriteReport(link, data, n)) return false;
        data += n;
        length -= n;
    }
    return true;
}

bool ReadReport(HidLink* link, std::uint8_t* destination, std::uint32_t count, std::uint32_t timeoutMs) {
    if (link == nullptr || count > InputPayload(link)) return false;
    if (count == 0) return true;
    if (link->inputReport == nullptr || OperationOver()) return false;
    std::uint32_t done = 0;
    if (Os().Read(link->handle, link->inputReport, link->inputReportLength, BoundedWait(timeoutMs, link->stop),
                  link->stop, done) != IoStatus::Done ||
        done != link->inputReportLength) {
        return false;
    }
    if (destination != nullptr) std::memcpy(destination, link->inputReport + 1, count);
    return true;
}

bool ReadReports(HidLink* link, std::uint32_t length, std::uint8_t* destination, std::uint32_t capacity,
                 std::uint32_t* taken, std::uint32_t firstMs) {
    // Cleared before any return, so after a failure it tells how many bytes did arrive.
    if (taken != nullptr) *taken = 0;
    if (length == 0) return true;
    if (link == nullptr) return false;
    const std::uint32_t payload = InputPayload(link);
    if (payload == 0) return false;
    // Limits what is copied, not what is read. For 200 bytes at a payload of 64 and a capacity of
    // 80, four reports are read: 64 and 16 bytes are kept and the last two reports are dropped.
    std::uint32_t remaining = destination != nullptr ? std::min(capacity, length) : 0;
    // The device announces the length: a run of up to 4 GiB is counted in
    // 64 bits so that the report count cannot wrap.
    const std::uint64_t reports = (static_cast<std::uint64_t>(length) + payload - 1) / payload;
    for (std::uint64_t i = 0; i < reports; ++i) {
        // Only the first report gets the caller's wait, which may have to cover the device's work
        // on a command.
        const std::uint32_t within = i == 0 ? firstMs : kHidNextReportMs;
        if (remaining > 0) {
            const std::uint32_t n = std::min(remaining, payload);
            if (!ReadReport(link, destination, n, within)) return false;
            if (taken != nullptr) *taken += n;
            destination += n;
            remaining -= n;
        } else if (!ReadReport(link, nullptr, payload, within)) {
            return false;
        }
    }
    return true;
}

}  // namespace livescan
