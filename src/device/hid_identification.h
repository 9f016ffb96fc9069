// Identification of a HID device over its command exchange.
#pragma once

namespace livescan {

struct DeviceParams;
struct HidLink;
struct SensorIdentity;

// A HID record can only be served whole when its frame fits one command-1
// run (kHidFrameCapacity bytes), and a frame of no bytes would make every
// capture succeed without the device sending anything.
bool HidFrameServable(const DeviceParams& params);

// Command 5 (the information block, from reply data byte 1) and command 0
// (the record, reply data bytes 8 to 35) into `identity`; the parameter bank
// is 0. The exchanges' results are not consulted: a reply that did not come
// leaves zeros. True when the record's frame can be served by command 1.
bool IdentifyHidSensor(HidLink* link, SensorIdentity& identity);

}  // namespace livescan
