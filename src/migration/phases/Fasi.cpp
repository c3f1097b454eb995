/*
 * Puts a plan's files in order of size for work shared among threads, and joins a run's problems
 * into the text of one error.
 */
#include "migration/phases/Fasi.h"

#include <algorithm>
#include <cstdint>
#include <numeric>

#include "platform/FileSystem.h"

namespace qp::fasi {

namespace {

// One line of a list of problems, ended as the standard error display ends a message.
std::string ConPunto(std::string riga) {
  // A last character that sorts above '.', such as a letter or a digit, gets a period; a line
  // ending in '.', '!' or ')' stays as it is.
  if (!riga.empty() && riga.back() > '.') riga += '.';
  return riga;
}

}  // namespace

std::vector<size_t> DalPiuGrande(const TPianoConversione& piano, Path TFilePiano::*dove) {
  FileSystem& fs = CurrentFileSystem();
  std::vector<int64_t> dimensioni(piano.file.size(), 0);
  for (size_t i = 0; i < piano.file.size(); ++i) {
    if (!fs.FileSize(piano.file[i].*dove, dimensioni[i])) dimensioni[i] = 0;
  }
  std::vector<size_t> ordine(piano.file.size());
  std::iota(ordine.begin(), ordine.end(), size_t{0});
  // Sizes 5, 9, 5 give the order 1, 0, 2.
  std::stable_sort(ordine.begin(), ordine.end(),
                   [&](size_t a, size_t b) { return dimensioni[a] > dimensioni[b]; });
  return ordine;
}

std::string ElencoProblemi(const std::vector<std::string>& problemi) {
  constexpr size_t kMostrati = 10;
  std::string testo;
  for (size_t i = 0; i < problemi.size() && i < kMostrati; ++i) {
    testo += (i == 0 ? "" : "\n") + ConPunto(problemi[i]);
  }
  // Twelve problems give ten lines and then "... e altri 2 problemi."
  if (problemi.size() > kMostrati) {
    testo += "\n... e altri " + std::to_string(problemi.size() - kMostrati) + " problemi.";
  }
  return testo;
}

}  // namespace qp::fasi
