// How many processors this process may run its threads on: what sizes the pools of worker
// threads (the backup's compressors and readers, the check and the verification, the saves on
// two cores).
#pragma once

namespace qp {

// The processors the process's affinity allows: on Linux its CPU set (however many CPUs the
// machine has), on Windows the bits of its affinity mask within its processor group. Where the
// platform cannot tell, the machine's hardware threads. Never less than 1.
int ProcessorCount();

}  // namespace qp
