// The processors a process may run on follow its affinity mask, not the machine's core count.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>

#include "platform/Processors.h"
#include "platform/WindowsApi.h"

namespace qp {
namespace {

// The process's affinity mask for as long as it lives, put back afterwards.
class AffinitaRistretta {
 public:
  AffinitaRistretta() {
    DWORD_PTR sistema = 0;
    EXPECT_NE(GetProcessAffinityMask(GetCurrentProcess(), &originale_, &sistema), 0);
  }
  ~AffinitaRistretta() { SetProcessAffinityMask(GetCurrentProcess(), originale_); }
  AffinitaRistretta(const AffinitaRistretta&) = delete;
  AffinitaRistretta& operator=(const AffinitaRistretta&) = delete;

  DWORD_PTR Originale() const { return originale_; }
  bool Imposta(DWORD_PTR maschera) {
    return SetProcessAffinityMask(GetCurrentProcess(), maschera) != 0;
  }

 private:
  DWORD_PTR originale_ = 0;
};

// The lowest `quante` bits set in `maschera`.
DWORD_PTR PrimiBit(DWORD_PTR maschera, int quante) {
  DWORD_PTR scelti = 0;
  for (int i = 0; i < quante && maschera != 0; ++i) {
    const DWORD_PTR bit = maschera & (~maschera + 1);
    scelti |= bit;
    maschera &= ~bit;
  }
  return scelti;
}

TEST(ProcessorsWin32Test, CountsTheProcessorsTheAffinityMaskAllows) {
  AffinitaRistretta affinita;
  const int tutte = std::popcount(static_cast<uintptr_t>(affinita.Originale()));
  ASSERT_GT(tutte, 0);
  EXPECT_EQ(ProcessorCount(), tutte);
  for (int quante : {1, 2, tutte}) {
    if (quante > tutte) continue;
    SCOPED_TRACE(quante);
    ASSERT_TRUE(affinita.Imposta(PrimiBit(affinita.Originale(), quante)));
    EXPECT_EQ(ProcessorCount(), quante);
  }
}

}  // namespace
}  // namespace qp
