/*
 * Walks the disk, CD-ROM and HID interfaces in the library's order, tries each the way the library
 * would, and reports what became of it. SurveyInterfaces runs the storage passes and then the HID
 * pass over one Survey, and FormatSurvey turns the result into text. The passes share
 * survey.taken: the first device identified sets it, and later ones are then marked as not used or
 * not searched, so the order of the passes decides the verdicts. The two storage passes also share
 * a ProxyPipe, which is looked at once, when access to a node is first denied.
 */
#include "survey.h"

#include <cstdio>

#include "device/device_params.h"
#include "device/hid_exchange.h"
#include "device/hid_identification.h"
#include "device/hid_link.h"
#include "device/maker_marks.h"
#include "device/proxy_protocol.h"
#include "device/sensor_identity.h"
#include "device/storage_identification.h"
#include "device/storage_link.h"
#include "platform/platform.h"
#include "sim/simulation_options.h"

namespace capture_tool {

namespace {

using namespace livescan;

// How long the survey waits for a free instance of the proxy service's pipe
// when it asks whether the service is there.
constexpr std::uint32_t kProxyProbeMs = 1000;
// The longest identifier and path a line shows whole.
constexpr std::size_t kIdentityChars = 96;
// Details and notes are allowed twice this, 520 bytes.
constexpr std::size_t kPathChars = 260;

// Who serves the proxy service's pipe, as the library would judge it.
struct ProxyPipe {
    // Set at the first look, so that later denied nodes reuse the answer instead of waiting for
    // the pipe again.
    bool looked = false;
    bool there = false;    // an instance was free
    bool service = false;  // the proxy service serves it
    std::string reason;    // why the library would not use it
};

// Fills the pipe's state once and hands the same object back. If no instance comes free within
// kProxyProbeMs, there and service both stay false, which callers read as no service present.
// Otherwise the process behind the pipe is checked through an opened handle, which is closed
// before the answer is stored.
ProxyPipe& LookAtProxyPipe(ProxyPipe& pipe) {
    if (pipe.looked) return pipe;
    pipe.looked = true;
    Platform& os = Os();
    pipe.there = os.WaitPipe(kProxyPipeName, kProxyProbeMs);
    if (!pipe.there) return pipe;
    OsHandle handle = kInvalidHandle;
    if (os.OpenPipe(kProxyPipeName, handle) != OpenStatus::Ok || handle == kInvalidHandle) {
        pipe.service = true;  // there, but taken meanwhile: as the library's own open would find it
        return pipe;
    }
    const PipeServerCheck check = os.CheckPipeServer(handle);
    os.CloseHandle(handle);
    pipe.service = check.trusted;
    pipe.reason = check.reason;
    return pipe;
}

// Four ten-digit numbers and the row note make 83 characters, so the buffer holds the longest
// text.
std::string Record(const DeviceParams& p) {
    char text[96];
    std::snprintf(text, sizeof text, "sensor kind %u, %u x %u at %u dpi%s", p.sensorKind, p.width, p.height,
                  p.xResolution, p.flipRows ? ", bottom row first" : "");
    return text;
}

// What the system says of the USB device, before anything is opened.
std::string Identity(const UsbIdentity& usb) {
    // Without a vendor the product and serial are left out too, and FormatSurvey then prints no
    // brackets. Vendor 0x12AB with product 0x34 gives "vendor 12AB, product 0034".
    if (!usb.vendor) return {};
    char text[48];
    std::snprintf(text, sizeof text, "vendor %04X", *usb.vendor);
    std::string identity = text;
    if (usb.product) {
        std::snprintf(text, sizeof text, ", product %04X", *usb.product);
        identity += text;
    }
    if (!usb.serial.empty()) identity += ", serial " + usb.serial;
    return identity;
}

// Called only for results other than Identified, which falls through to the empty string. The
// switch has no default, so a compiler can warn when a new result lacks its text.
std::string Refusal(StorageIdentification result) {
    switch (result) {
    case StorageIdentification::Identified: break;
    case StorageIdentification::NoInfoBlock: return "the information block (vendor command 0x8002) could not be read";
    case StorageIdentification::NoProductString: return "the product string (vendor command 0x8000) could not be read";
    case StorageIdentification::NotTheMakersProduct: return "its product string does not begin with QIRA-";
    case StorageIdentification::NoRecord: return "a parameter record (vendor command 0x8009) could not be read";
    case StorageIdentification::InvalidRecord: return "its parameter record breaks the validity rules";
    }
    return {};
}

// Adds one candidate for each interface of the class, whatever its fate. It goes on after a device
// is taken, so that the report also shows the ones the library would pass over.
void SurveyStorage(InterfaceClass cls, const char* kind, Survey& survey, ProxyPipe& pipe) {
    Platform& os = Os();
    void* list = os.OpenInterfaceList(cls);
    if (list == nullptr) {
        survey.notes.push_back(std::string("the ") + kind + " interfaces could not be listed");
        return;
    }
    for (std::uint32_t index = 0;; ++index) {
        InterfaceEntry entry;
        const ListStep step = os.ListInterface(list, index, entry);
        // Either step ends this class; Skip does not, as it stands for an interface that exists
        // but has no node to open.
        if (step == ListStep::End || step == ListStep::ClassDone) break;
        Candidate c;
        c.kind = kind;
        c.identity = Identity(entry.usb);
        if (step == ListStep::Skip) {
            // With no node there is no path, so the index in the list serves as the name.
            c.path = "(interface " + std::to_string(index) + ")";
            c.verdict = Verdict::NoNode;
            c.detail = entry.noNode;
            survey.candidates.push_back(c);
            continue;
        }
        c.path = entry.node;
        StorageLink* link = OpenStorageLink(entry.node.c_str());
        if (link == nullptr) {
            // A null link does not say why it failed, so the node is opened once more directly to
            // learn the status.
            OsHandle handle = kInvalidHandle;
            const OpenStatus status = os.OpenDevice(entry.node.c_str(), handle);
            if (status == OpenStatus::Ok) os.CloseHandle(handle);
            // If this second open succeeds, the link failed for some other reason, and the verdict
            // is still CannotOpen.
            c.verdict = status == OpenStatus::AccessDenied ? Verdict::PermissionDenied : Verdict::CannotOpen;
            if (c.verdict == Verdict::PermissionDenied) {
                // Without access there is no INQUIRY to ask: the USB vendor alone tells.
                c.deniedMakers = UsbVendorIsMakers(entry.usb);
                c.detail = c.deniedMakers ? "the maker's device" : "not the maker's by its USB vendor";
                // The library asked the proxy service (where there is one): it is
                // there, and refused; or what serves its pipe is not the service.
                LookAtProxyPipe(pipe);
                // At most one of the two flags is set, and neither when no pipe instance was free.
                c.proxyRefused = pipe.there && pipe.service;
                c.pipeNotTheService = pipe.there && !pipe.service;
                if (c.proxyRefused) c.detail += "; the proxy service refuses to open it";
                if (c.pipeNotTheService) c.detail += "; a process that is not the proxy service serves its pipe";
            }
            survey.candidates.push_back(c);
            continue;
        }
        const bool byVendor = UsbVendorIsMakers(entry.usb);
        // The INQUIRY is sent only when the USB vendor did not already settle the matter.
        if (!byVendor && !CheckInquiryVendor(link)) {
            c.verdict = Verdict::NotTheMakers;
            c.detail = "neither its USB vendor nor its INQUIRY answer is the maker's";
        } else {
            SensorIdentity identity;
            const StorageIdentification result = IdentifyStorageSensor(link, identity);
            const std::string how = byVendor ? "the maker's by its USB vendor" : "the maker's by its INQUIRY answer";
            if (result != StorageIdentification::Identified) {
                c.verdict = Verdict::Refused;
                c.detail = how + "; " + Refusal(result);
            } else {
                // Of two good disks the first is taken and the second not used; a good CD-ROM
                // after them is not used either, because the flag outlives this call.
                c.verdict = survey.taken ? Verdict::NotUsed : Verdict::Taken;
                c.detail = how + "; " + Record(identity.params) + (link->viaProxy ? "; through the proxy service" : "");
                survey.taken = true;
            }
        }
        // Every opened link is released here, whether the device was identified, refused or not
        // the maker's.
        ReleaseStorageLink(link);
        survey.candidates.push_back(c);
    }
    os.CloseInterfaceList(list);
}

// Must run after the storage passes, whose result decides whether the maker's HID devices are
// looked into at all. Only the first of the maker's devices is opened through the library's link
// and asked for its record.
void SurveyHid(Survey& survey) {
    Platform& os = Os();
    void* list = os.OpenInterfaceList(InterfaceClass::Hid);
    if (list == nullptr) {
        survey.notes.push_back("the HID interfaces could not be listed");
        return;
    }
    // Copied before the loop because the loop sets survey.taken itself. A second HID device after
    // a taken one must read as not used, not as hidden by a storage device.
    const bool storageTaken = survey.taken;
    // Set at the first of the maker's devices even if that one is then refused, since the library
    // would not go on to the next.
    bool makersSeen = false;
    for (std::uint32_t index = 0;; ++index) {
        InterfaceEntry entry;
        const ListStep step = os.ListInterface(list, index, entry);
        if (step == ListStep::End || step == ListStep::ClassDone) break;
        Candidate c;
        c.kind = "HID";
        c.identity = Identity(entry.usb);
        if (step == ListStep::Skip) {
            c.path = "(interface " + std::to_string(index) + ")";
            c.verdict = Verdict::NoNode;
            c.detail = entry.noNode;
            survey.candidates.push_back(c);
            continue;
        }
        c.path = entry.node;
        OsHandle handle = kInvalidHandle;
        const OpenStatus status = os.OpenDevice(entry.node.c_str(), handle);
        if (status != OpenStatus::Ok) {
            c.verdict = status == OpenStatus::AccessDenied ? Verdict::PermissionDenied : Verdict::CannotOpen;
            if (c.verdict == Verdict::PermissionDenied) {
                const bool known = entry.usb.vendor && entry.usb.product;
                const bool makers = known && *entry.usb.vendor == kHidVendorId && *entry.usb.product == kHidProductId;
                // A node whose vendor or product is unknown counts as possibly the maker's; only
                // known and different numbers rule it out. The detail stays empty in the unknown
                // case.
                c.deniedMakers = !known || makers;
                if (known) c.detail = makers ? "the maker's device" : "another vendor or product";
            }
            survey.candidates.push_back(c);
            continue;
        }
        std::uint16_t vendor = 0, product = 0;
        const bool attributes = os.HidAttributes(handle, vendor, product);
        std::uint16_t in = 0, out = 0;
        const bool lengths = os.HidReportLengths(handle, in, out);
        // Both questions are asked before this close, and the survey's own handle is gone before
        // OpenHidLink opens the device for itself.
        os.CloseHandle(handle);
        char ids[48];
        std::snprintf(ids, sizeof ids, "vendor %04X, product %04X", vendor, product);
        // The numbers read from the opened device replace what the system's listing said.
        if (attributes) c.identity = ids;
        // The order of these tests matters: a foreign device is called that even when a storage
        // device was taken, so NotSearched and NotUsed apply only to the maker's own.
        if (!attributes || vendor != kHidVendorId || product != kHidProductId) {
            c.verdict = Verdict::NotTheMakers;
            c.detail = attributes ? "another vendor or product" : "its HID attributes cannot be read";
        } else if (storageTaken) {
            c.verdict = Verdict::NotSearched;
        } else if (makersSeen) {
            c.verdict = Verdict::NotUsed;
            c.detail = "the library opens the first of the maker's HID devices only";
        } else {
            makersSeen = true;
            // The starting verdict for all the branches below; only a missing reply or a served
            // record changes it.
            c.verdict = Verdict::Refused;
            if (!lengths) {
                c.detail = "its report descriptor is refused";
            } else if (in <= 1 || out <= 1) {
                // A length of 1 in either direction is refused and 2 passes, so both numbers are
                // shown to tell which one fell short.
                c.detail = "its reports are too short (input " + std::to_string(in) + ", output " +
                           std::to_string(out) + " bytes)";
            } else {
                // The library's own opening: the first of the maker's devices.
                const HidLinkOpening opening = OpenHidLink();
                if (opening.link == nullptr) {
                    c.detail = "its reports cannot be prepared";
                } else {
                    SensorIdentity identity;
                    const std::string reports =
                        "reports of " + std::to_string(in) + " and " + std::to_string(out) + " bytes; ";
                    // A device that does not answer at all is told apart from
                    // one whose record cannot be served: asked for its record
                    // first, it has the exchange's time to begin a reply.
                    std::uint8_t area[128] = {};
                    // The reply goes into area, which is there only to receive it; of the answer,
                    // just the status is used.
                    HidRequest probe;
                    probe.command = kHidCmdParams;
                    probe.replyData = area;
                    probe.replyCapacity = sizeof area;
                    const HidReply reply = HidExchange(opening.link, probe);
                    // After a failed exchange the identification is not tried, so a silent device
                    // does not cost a second wait.
                    const bool servable =
                        reply.status != HidExchangeStatus::IoFailed && IdentifyHidSensor(opening.link, identity);
                    if (reply.status == HidExchangeStatus::IoFailed) {
                        c.verdict = Verdict::Silent;
                        c.detail = reports + "asked for its record (command 0), it sent no reply";
                    } else if (servable) {
                        c.verdict = Verdict::Taken;
                        c.detail = reports + Record(identity.params);
                        survey.taken = true;
                    } else {
                        c.detail = reports + "its record's frame cannot be served (" + Record(identity.params) + ", " +
                                   std::to_string(identity.params.imageSize) + " bytes)";
                    }
                    // Reached by all three outcomes above, so an opened link is freed exactly
                    // once.
                    FreeHidLink(opening.link);
                }
            }
        }
        survey.candidates.push_back(c);
    }
    os.CloseInterfaceList(list);
}

// Has no default, so a compiler can point out a verdict without a text; the empty string after the
// switch serves only values outside the enumeration.
const char* VerdictText(Verdict v) {
    switch (v) {
    case Verdict::Taken: return "taken";
    case Verdict::NotUsed: return "not used";
    case Verdict::NotSearched: return "not searched: a mass-storage device is taken first";
    case Verdict::NotTheMakers: return "not the maker's";
    case Verdict::Refused: return "identification refused";
    case Verdict::Silent: return "did not answer";
    case Verdict::PermissionDenied: return "permission denied";
    case Verdict::CannotOpen: return "cannot be opened";
    case Verdict::NoNode: return "no node to open";
    }
    return "";
}

}  // namespace

// The order of the three calls is the library's own and must match it, since each pass reads the
// taken flag left by those before.
Survey SurveyInterfaces() {
    Survey survey;
    ProxyPipe pipe;
    SurveyStorage(InterfaceClass::Disk, "disk", survey, pipe);
    SurveyStorage(InterfaceClass::CdRom, "CD-ROM", survey, pipe);
    SurveyHid(survey);
    // The pipe is looked at only after a storage node denied access, so a survey without such a
    // node never gives this note.
    if (pipe.there && !pipe.service) {
        survey.notes.push_back("the library does not use the proxy service's pipe: " + pipe.reason);
    }
    return survey;
}

// The limit applies to the converted text, while the size in brackets counts the bytes of the
// original. With a limit of 96 and a two-byte character at bytes 95 and 96, byte 96 is a
// continuation byte, so the cut moves back to 95 and the whole character is dropped. The suffix
// comes on top of the limit.
std::string Shown(const std::string& text, std::size_t most) {
    const std::string shown = livescan::sim::Shown(text);
    if (shown.size() <= most) return shown;
    // Cut where a character begins, never inside one.
    std::size_t cut = most;
    while (cut > 0 && (static_cast<unsigned char>(shown[cut]) & 0xC0) == 0x80) --cut;
    return shown.substr(0, cut) + "... (" + std::to_string(text.size()) + " bytes)";
}

// Paths, identities, details and notes come from the system or the devices, so each passes through
// Shown before it joins the text; the verdicts and accessHint are added as they are.
std::string FormatSurvey(const Survey& survey, const std::string& accessHint) {
    std::string text = "Interfaces in the order the library looks at them (disks, CD-ROMs, then HID):\n";
    if (survey.candidates.empty()) text += "  none: no disk, CD-ROM or HID interface is present\n";
    for (const Candidate& c : survey.candidates) {
        text += "  " + c.kind + " " + Shown(c.path, kPathChars);
        if (!c.identity.empty()) text += " [" + Shown(c.identity, kIdentityChars) + "]";
        text += std::string(": ") + VerdictText(c.verdict);
        if (!c.detail.empty()) text += ": " + Shown(c.detail, 2 * kPathChars);
        text += "\n";
    }
    // Counts only the denied nodes that the access hint would help with. The line appears when
    // there is at least one and the caller gave a hint; a count of 1 takes the singular wording.
    int denied = 0;
    for (const Candidate& c : survey.candidates)
        denied += c.verdict == Verdict::PermissionDenied && AccessHintCovers(c) ? 1 : 0;
    if (denied > 0 && !accessHint.empty()) {
        text += std::to_string(denied) +
                (denied == 1 ? " node that may be the maker's refuses" : " nodes that may be the maker's refuse") +
                " this user: " + accessHint + "\n";
    }
    for (const std::string& note : survey.notes) text += "  note: " + Shown(note, 2 * kPathChars) + "\n";
    text += survey.taken ? "The library would open the device marked taken.\n"
                         : "The library would find no device (LIVESCAN_Init would answer -4).\n";
    return text;
}

}  // namespace capture_tool
