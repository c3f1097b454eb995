#include "migration/phases/Fasi.h"

namespace qp::fasi {

namespace {

// One line of a list of problems, ended as the standard error display ends a message.
std::string ConPunto(std::string riga) {
  if (!riga.empty() && riga.back() > '.') riga += '.';
  return riga;
}

}  // namespace

std::string ElencoProblemi(const std::vector<std::string>& problemi) {
  constexpr size_t kMostrati = 10;
  std::string testo;
  for (size_t i = 0; i < problemi.size() && i < kMostrati; ++i) {
    testo += (i == 0 ? "" : "\n") + ConPunto(problemi[i]);
  }
  if (problemi.size() > kMostrati) {
    testo += "\n... e altri " + std::to_string(problemi.size() - kMostrati) + " problemi.";
  }
  return testo;
}

}  // namespace qp::fasi
