#include "device/hid_link.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "capture/capture_context.h"
#include "capture/session.h"
#include "device/hid_exchange.h"
#include "platform/platform.h"

namespace livescan {

std::atomic<HidLink*> ActiveHidLink{nullptr};

namespace {

// Input reports the driver is asked to keep queued for the handle.
constexpr std::uint32_t kQueuedInputReports = 128;

HidLink* NewLink() {
    void* block = Os().Allocate(sizeof(HidLink));
    if (block == nullptr) return nullptr;
    return new (block) HidLink();
}

void FreeLink(HidLink* link) {
    Platform& os = Os();
    if (link->handle != kInvalidHandle) os.CloseHandle(link->handle);
    os.Release(link->outputReport);
    link->~HidLink();
    os.Release(link);
}

std::uint32_t OutputPayload(const HidLink* link) {
    return link->outputReportLength > 0 ? link->outputReportLength - 1u : 0u;
}

std::uint32_t InputPayload(const HidLink* link) {
    return link->inputReportLength > 0 ? link->inputReportLength - 1u : 0u;
}

}  // namespace

int OpenHidDevice(CaptureContext& context) {
    CloseHidDevice();
    HidLink* link = NewLink();
    if (link == nullptr) return 0;
    ActiveHidLink.store(link);

    Platform& os = Os();
    void* list = os.OpenInterfaceList(InterfaceClass::Hid);
    if (list == nullptr) {
        CloseHidDevice();
        return 0;
    }
    bool matched = false;
    bool ready = false;
    for (std::uint32_t index = 0; !matched; ++index) {
        InterfaceEntry entry;
        const ListStep step = os.ListInterface(list, index, entry);
        if (step == ListStep::End || step == ListStep::ClassDone) break;
        if (step == ListStep::Skip) continue;
        OsHandle handle = kInvalidHandle;
        if (os.OpenDevice(entry.path.c_str(), handle) != OpenStatus::Ok) continue;
        std::uint16_t vendorId = 0;
        std::uint16_t productId = 0;
        if (!os.HidAttributes(handle, vendorId, productId) || vendorId != kHidVendorId ||
            productId != kHidProductId) {
            os.CloseHandle(handle);
            continue;
        }
        // The first matching device is the one, whether or not it can be
        // prepared and identified.
        matched = true;
        link->handle = handle;
        ready = PrepareReports(link) == 1 && IdentifyHidSensor(context, link) == 1;
        UpdateToneCurve(context, true);
    }
    os.CloseInterfaceList(list);
    if (!ready) {
        CloseHidDevice();
        return 0;
    }
    return 1;
}

int CloseHidDevice() {
    HidLink* link = ActiveHidLink.exchange(nullptr);
    if (link != nullptr) FreeLink(link);
    return 1;
}

int PrepareReports(HidLink* link) {
    if (link == nullptr) return 0;
    Platform& os = Os();
    os.HidSetInputBuffers(link->handle, kQueuedInputReports);
    std::uint16_t inputLength = 0;
    std::uint16_t outputLength = 0;
    if (!os.HidReportLengths(link->handle, inputLength, outputLength)) return 0;
    link->outputReportLength = outputLength;
    link->inputReportLength = inputLength;
    if (outputLength <= 1 || inputLength <= 1) return 0;
    os.Release(link->outputReport);
    link->outputReport = nullptr;
    link->inputReport = nullptr;
    auto* reports = static_cast<std::uint8_t*>(os.Allocate(static_cast<std::size_t>(outputLength) + inputLength));
    if (reports == nullptr) return 0;
    link->outputReport = reports;
    link->inputReport = reports + outputLength;
    return 1;
}

int WriteReport(HidLink* link, const std::uint8_t* data, std::uint32_t count) {
    if (link == nullptr || data == nullptr || link->outputReport == nullptr || count > OutputPayload(link)) {
        return 0;
    }
    if (count == 0) return 1;
    std::uint8_t* report = link->outputReport;
    report[0] = 0;
    std::memcpy(report + 1, data, count);
    std::memset(report + 1 + count, 0, OutputPayload(link) - count);
    std::uint32_t done = 0;
    return Os().WriteFile(link->handle, report, link->outputReportLength, done) && done == link->outputReportLength
               ? 1
               : 0;
}

int WriteReports(HidLink* link, const std::uint8_t* data, std::uint32_t length) {
    if (length == 0) return 1;
    if (link == nullptr || data == nullptr) return 0;
    const std::uint32_t payload = OutputPayload(link);
    if (payload == 0) return 0;
    while (length > 0) {
        const std::uint32_t n = std::min(length, payload);
        if (WriteReport(link, data, n) != 1) return 0;
        data += n;
        length -= n;
    }
    return 1;
}

int ReadReport(HidLink* link, std::uint8_t* destination, std::uint32_t count) {
    if (link == nullptr || count > InputPayload(link)) return 0;
    if (count == 0) return 1;
    if (link->inputReport == nullptr) return 0;
    std::uint32_t done = 0;
    if (!Os().ReadFile(link->handle, link->inputReport, link->inputReportLength, done) ||
        done != link->inputReportLength) {
        return 0;
    }
    if (destination != nullptr) std::memcpy(destination, link->inputReport + 1, count);
    return 1;
}

int ReadReports(HidLink* link, std::uint32_t length, std::uint8_t* destination, std::uint32_t capacity,
                std::uint32_t* taken) {
    if (taken != nullptr) *taken = 0;
    if (length == 0) return 1;
    if (link == nullptr) return 0;
    const std::uint32_t payload = InputPayload(link);
    if (payload == 0) return 0;
    std::uint32_t remaining = destination != nullptr ? std::min(capacity, length) : 0;
    // The device announces the length: a run of up to 4 GiB is counted in
    // 64 bits so that the report count cannot wrap.
    const std::uint64_t reports = (static_cast<std::uint64_t>(length) + payload - 1) / payload;
    for (std::uint64_t i = 0; i < reports; ++i) {
        if (remaining > 0) {
            const std::uint32_t n = std::min(remaining, payload);
            if (ReadReport(link, destination, n) != 1) return 0;
            if (taken != nullptr) *taken += n;
            destination += n;
            remaining -= n;
        } else if (ReadReport(link, nullptr, payload) != 1) {
            return 0;
        }
    }
    return 1;
}

}  // namespace livescan
