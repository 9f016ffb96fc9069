// Closes every handle of the extended interface: readers (their streams
// stopped and their devices let go), watches and cancel handles, and waits
// up to 5 s for the streams' threads to end. For tests and tools that run
// many sessions in one process.
#pragma once

namespace livescan::readers {

void CloseEveryHandle();

}  // namespace livescan::readers
