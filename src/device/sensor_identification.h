// Sensor identification over either transport and the sizing of the frame
// buffers it ends with.
#pragma once

namespace livescan {

struct CaptureContext;
struct StorageLink;

// Reads the information block, the product string and the parameter record
// (or takes the fixed FPC1011C record) and sizes the frame buffers. 1 or 0.
int IdentifyStorageSensor(CaptureContext& context, StorageLink* link);

// Sizes `rawFrame` and `workBuffer` for the record in force. 1 or 0.
int SizeFrameBuffers(CaptureContext& context);

}  // namespace livescan
