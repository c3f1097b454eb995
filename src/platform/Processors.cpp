#include "platform/Processors.h"

#include <algorithm>
#include <thread>

#ifdef _WIN32
#include <bit>
#include <cstdint>

#include "platform/WindowsApi.h"
#else
#include <sched.h>

#include <cerrno>
#endif

namespace qp {

namespace {

int MachineCount() { return static_cast<int>(std::thread::hardware_concurrency()); }

#ifdef _WIN32

int AffinityCount() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) == 0) return 0;
  // Zero when the process's threads span several processor groups: no one mask tells then.
  return std::popcount(static_cast<uintptr_t>(process));
}

#else

int AffinityCount() {
  // A fixed cpu_set_t holds 1024 CPUs; the kernel refuses a set smaller than its own (EINVAL),
  // so the set grows until it fits.
  for (size_t cpus = 1024; cpus <= (size_t{1} << 22); cpus *= 2) {
    cpu_set_t* set = CPU_ALLOC(cpus);
    if (set == nullptr) return 0;
    const size_t size = CPU_ALLOC_SIZE(cpus);
    CPU_ZERO_S(size, set);
    // The calling thread's set, which the threads it starts inherit (taskset sets every one).
    const bool read = sched_getaffinity(0, size, set) == 0;
    const int error = errno;
    const int count = read ? CPU_COUNT_S(size, set) : 0;
    CPU_FREE(set);
    if (read) return count;
    if (error != EINVAL) return 0;
  }
  return 0;
}

#endif

}  // namespace

int ProcessorCount() {
  const int affinity = AffinityCount();
  return std::max(affinity > 0 ? affinity : MachineCount(), 1);
}

}  // namespace qp
