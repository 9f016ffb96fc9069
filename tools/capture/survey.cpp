#include "survey.h"

#include <cstdio>

#include "device/device_params.h"
#include "device/hid_identification.h"
#include "device/hid_link.h"
#include "device/maker_marks.h"
#include "device/proxy_protocol.h"
#include "device/sensor_identity.h"
#include "device/storage_identification.h"
#include "device/storage_link.h"
#include "platform/platform.h"

namespace capture_tool {

namespace {

using namespace livescan;

// How long the survey waits for a free instance of the proxy service's pipe
// when it asks whether the service is there.
constexpr std::uint32_t kProxyProbeMs = 1000;

std::string Record(const DeviceParams& p) {
    char text[96];
    std::snprintf(text, sizeof text, "sensor kind %u, %u x %u at %u dpi%s", p.sensorKind, p.width, p.height,
                  p.xResolution, p.flipRows ? ", bottom row first" : "");
    return text;
}

// What the system says of the USB device, before anything is opened.
std::string Identity(const UsbIdentity& usb) {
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

void SurveyStorage(InterfaceClass cls, const char* kind, Survey& survey) {
    Platform& os = Os();
    void* list = os.OpenInterfaceList(cls);
    if (list == nullptr) {
        survey.notes.push_back(std::string("the ") + kind + " interfaces could not be listed");
        return;
    }
    for (std::uint32_t index = 0;; ++index) {
        InterfaceEntry entry;
        const ListStep step = os.ListInterface(list, index, entry);
        if (step == ListStep::End || step == ListStep::ClassDone) break;
        Candidate c;
        c.kind = kind;
        c.identity = Identity(entry.usb);
        if (step == ListStep::Skip) {
            c.path = "(interface " + std::to_string(index) + ")";
            c.verdict = Verdict::NoNode;
            c.detail = entry.noNode;
            survey.candidates.push_back(c);
            continue;
        }
        c.path = entry.node;
        StorageLink* link = OpenStorageLink(entry.node.c_str());
        if (link == nullptr) {
            OsHandle handle = kInvalidHandle;
            const OpenStatus status = os.OpenDevice(entry.node.c_str(), handle);
            if (status == OpenStatus::Ok) os.CloseHandle(handle);
            c.verdict = status == OpenStatus::AccessDenied ? Verdict::PermissionDenied : Verdict::CannotOpen;
            if (c.verdict == Verdict::PermissionDenied) {
                // Without access there is no INQUIRY to ask: the USB vendor alone tells.
                c.deniedMakers = UsbVendorIsMakers(entry.usb);
                c.detail = c.deniedMakers ? "the maker's device" : "not the maker's by its USB vendor";
                // The library asked the proxy service (where there is one): it is
                // there, and refused.
                c.proxyRefused = os.WaitPipe(kProxyPipeName, kProxyProbeMs);
                if (c.proxyRefused) c.detail += "; the proxy service refuses to open it";
            }
            survey.candidates.push_back(c);
            continue;
        }
        const bool byVendor = UsbVendorIsMakers(entry.usb);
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
                c.verdict = survey.taken ? Verdict::NotUsed : Verdict::Taken;
                c.detail = how + "; " + Record(identity.params) + (link->viaProxy ? "; through the proxy service" : "");
                survey.taken = true;
            }
        }
        ReleaseStorageLink(link);
        survey.candidates.push_back(c);
    }
    os.CloseInterfaceList(list);
}

void SurveyHid(Survey& survey) {
    Platform& os = Os();
    void* list = os.OpenInterfaceList(InterfaceClass::Hid);
    if (list == nullptr) {
        survey.notes.push_back("the HID interfaces could not be listed");
        return;
    }
    const bool storageTaken = survey.taken;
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
        os.CloseHandle(handle);
        char ids[48];
        std::snprintf(ids, sizeof ids, "vendor %04X, product %04X", vendor, product);
        if (attributes) c.identity = ids;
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
            c.verdict = Verdict::Refused;
            if (!lengths) {
                c.detail = "its report descriptor is refused";
            } else if (in <= 1 || out <= 1) {
                c.detail = "its reports are too short (input " + std::to_string(in) + ", output " +
                           std::to_string(out) + " bytes)";
            } else {
                // The library's own opening: the first of the maker's devices.
                const HidLinkOpening opening = OpenHidLink();
                if (opening.link == nullptr) {
                    c.detail = "its reports cannot be prepared";
                } else {
                    SensorIdentity identity;
                    const bool servable = IdentifyHidSensor(opening.link, identity);
                    const std::string reports =
                        "reports of " + std::to_string(in) + " and " + std::to_string(out) + " bytes; ";
                    if (servable) {
                        c.verdict = Verdict::Taken;
                        c.detail = reports + Record(identity.params);
                        survey.taken = true;
                    } else {
                        c.detail = reports + "its record's frame cannot be served (" + Record(identity.params) + ", " +
                                   std::to_string(identity.params.imageSize) + " bytes)";
                    }
                    FreeHidLink(opening.link);
                }
            }
        }
        survey.candidates.push_back(c);
    }
    os.CloseInterfaceList(list);
}

const char* VerdictText(Verdict v) {
    switch (v) {
    case Verdict::Taken: return "taken";
    case Verdict::NotUsed: return "not used";
    case Verdict::NotSearched: return "not searched: a mass-storage device is taken first";
    case Verdict::NotTheMakers: return "not the maker's";
    case Verdict::Refused: return "identification refused";
    case Verdict::PermissionDenied: return "permission denied";
    case Verdict::CannotOpen: return "cannot be opened";
    case Verdict::NoNode: return "no node to open";
    }
    return "";
}

}  // namespace

Survey SurveyInterfaces() {
    Survey survey;
    SurveyStorage(InterfaceClass::Disk, "disk", survey);
    SurveyStorage(InterfaceClass::CdRom, "CD-ROM", survey);
    SurveyHid(survey);
    return survey;
}

std::string FormatSurvey(const Survey& survey, const std::string& accessHint) {
    std::string text = "Interfaces in the order the library looks at them (disks, CD-ROMs, then HID):\n";
    if (survey.candidates.empty()) text += "  none: no disk, CD-ROM or HID interface is present\n";
    for (const Candidate& c : survey.candidates) {
        text += "  " + c.kind + " " + c.path;
        if (!c.identity.empty()) text += " [" + c.identity + "]";
        text += std::string(": ") + VerdictText(c.verdict);
        if (!c.detail.empty()) text += ": " + c.detail;
        text += "\n";
    }
    int denied = 0;
    for (const Candidate& c : survey.candidates)
        denied += c.verdict == Verdict::PermissionDenied && AccessHintCovers(c) ? 1 : 0;
    if (denied > 0 && !accessHint.empty()) {
        text += std::to_string(denied) +
                (denied == 1 ? " node that may be the maker's refuses" : " nodes that may be the maker's refuse") +
                " this user: " + accessHint + "\n";
    }
    for (const std::string& note : survey.notes) text += "  note: " + note + "\n";
    text += survey.taken ? "The library would open the device marked taken.\n"
                         : "The library would find no device (LIVESCAN_Init would answer -4).\n";
    return text;
}

}  // namespace capture_tool
