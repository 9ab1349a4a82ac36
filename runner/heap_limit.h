// How large velmor-run lets the script heap grow when --max-heap does not
// say: as large as the machine's memory, the process's control group
// allowing.
#pragma once

#include <cstdint>

namespace vrun {

// The machine's memory as a limit for the engine's heap: the physical
// memory, or the memory limit of this process's control group when that is
// lower, and at most vembed::kMaxHeapCeiling.
uint64_t machine_heap_bytes();

}  // namespace vrun
