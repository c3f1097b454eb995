// The processors a process may run on follow its affinity, not the machine's core count.
#include <gtest/gtest.h>
#include <sched.h>

#include <thread>
#include <vector>

#include "platform/Processors.h"

namespace qp {
namespace {

// The CPUs the calling thread may run on now, in ascending order.
std::vector<size_t> CpuConsentite() {
  cpu_set_t set;
  CPU_ZERO(&set);
  EXPECT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  std::vector<size_t> cpu;
  for (size_t i = 0; i < CPU_SETSIZE; ++i) {
    if (CPU_ISSET(i, &set)) cpu.push_back(i);
  }
  return cpu;
}

// ProcessorCount on a thread of its own narrowed to the first `quante` allowed CPUs (the
// affinity is the thread's: the test's other threads keep theirs); -1 when it cannot be set.
int ContaSuCpu(const std::vector<size_t>& cpu, size_t quante) {
  int contati = -1;
  std::thread([&] {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (size_t i = 0; i < quante; ++i) CPU_SET(cpu[i], &set);
    if (sched_setaffinity(0, sizeof set, &set) == 0) contati = ProcessorCount();
  }).join();
  return contati;
}

TEST(ProcessorsTest, CountsTheCpusTheAffinityAllows) {
  const std::vector<size_t> cpu = CpuConsentite();
  ASSERT_FALSE(cpu.empty());
  EXPECT_EQ(ProcessorCount(), static_cast<int>(cpu.size()));
  for (size_t quante : {size_t{1}, size_t{2}, size_t{3}, cpu.size()}) {
    if (quante > cpu.size()) continue;
    SCOPED_TRACE(quante);
    EXPECT_EQ(ContaSuCpu(cpu, quante), static_cast<int>(quante));
  }
}

}  // namespace
}  // namespace qp
