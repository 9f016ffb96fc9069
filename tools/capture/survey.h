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
    Silent,            // the maker's, but it did not answer
    PermissionDenied,  // the node refuses this user
    CannotOpen,        // any other failure to open
    NoNode,            // listed without a node to open
};

struct Candidate {
    std::string kind;      // "disk", "CD-ROM", "HID"
    std::string path;      // the node or interface path
    std::string identity;  // what the system says of its USB device, before it is opened
    Verdict verdict = Verdict::CannotOpen;
    std::string detail;  // why, or what it was identified as
    // Refused to this user, and the maker's by what the system says of it
    // (or it says nothing about it).
    bool deniedMakers = false;
    // Refused to this user, and the proxy service, which is there, would
    // not open it either.
    bool proxyRefused = false;
    // Refused to this user, and the process serving the proxy service's
    // pipe is not the service: the library does not use it.
    bool pipeNotTheService = false;
};

struct Survey {
    std::vector<Candidate> candidates;
    std::vector<std::string> notes;  // lists that could not be had
    bool taken = false;
};

Survey SurveyInterfaces();

// The survey as lines of text; `accessHint` follows them when a node it is
// for refused the user (on Linux: the rules file to install). What a device
// or the system tells (paths, identifiers) is shown with control bytes and
// bytes that are not UTF-8 escaped, and cut short, with its length, when
// long.
std::string FormatSurvey(const Survey& survey, const std::string& accessHint);

// `text` as a survey line shows it: control bytes and bytes that are not
// UTF-8 as \xNN, at most `most` characters of it and then its length in
// bytes.
std::string Shown(const std::string& text, std::size_t most);

// Whether the access hint is for the refused candidate `c`. Each platform's
// own: udev rules name the maker's devices, so on Linux a node known to be
// another maker's is left to the system's own rules; on Windows the library
// turns to the proxy service for every storage interface that refuses it
// (the maker tests come after), and for no HID interface.
bool AccessHintCovers(const Candidate& c);

}  // namespace capture_tool
