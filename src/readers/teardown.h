// Closes every handle of the extended interface: readers (their streams
// stopped and their devices let go), watches and cancel handles. For tests
// and tools that run many sessions in one process.
#pragma once

namespace livescan::readers {

void CloseEveryHandle();

}  // namespace livescan::readers
