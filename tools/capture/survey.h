// What `livescan_capture --list` shows: every interface the library would
// look at when it opens a device, in its order (disks, CD-ROMs, then HID),
// and what became of each. The survey takes the library's own steps (the
// core's discovery and identification over the platform backend this tool
// is linked with), since the library's 24 functions tell nothing of them.
#pragma once

#include <string>
#include <vector>

namespace capture_tool {

enum class Verdict {
    Taken,             // the device the library opens
    NotUsed,           // usable, but another was taken first
    NotSearched,       // a HID interface, while a mass-storage device is taken
    NotTheMakers,      // passes neither maker test
    Refused,           // the maker's, but identification refused it
    PermissionDenied,  // the node refuses this user
    CannotOpen,        // any other failure to open
    NoNode,            // listed without a node to open
};

struct Candidate {
    std::string kind;      // "disk", "CD-ROM", "HID"
    std::string path;      // the node or interface path
    std::string identity;  // what the system says it is, before it is opened
    Verdict verdict = Verdict::CannotOpen;
    std::string detail;  // why, or what it was identified as
};

struct Survey {
    std::vector<Candidate> candidates;
    std::vector<std::string> notes;  // lists that could not be had
    bool taken = false;
};

Survey SurveyInterfaces();

// The survey as lines of text; `accessHint` follows them when a node
// refused the user (on Linux: the rules file to install).
std::string FormatSurvey(const Survey& survey, const std::string& accessHint);

// What the system says of the node at `path` before it is opened (the
// USB or HID identifiers); empty when it says nothing. Each platform's own.
std::string NodeIdentity(const std::string& path, bool hid);
// True when that identity is the maker's HID device.
bool IdentityIsMakersHid(const std::string& path);

}  // namespace capture_tool
