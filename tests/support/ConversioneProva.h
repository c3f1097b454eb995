// What the tests of whole runs share: a view of the driver that keeps what it is told, and the
// contents of an installation to compare byte for byte before and after a run.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "migration/driver/Conversione.h"
#include "support/TestSupport.h"

namespace qp::test {

// The window as the driver sees it: the backup field's text, every status line it set, and
// whether "Converti" is enabled.
class VistaRegistrata : public TVistaConversione {
 public:
  std::string backup;
  std::vector<std::string> stati;
  bool converti_abilitato = true;
  std::string TestoBackup() const override { return backup; }
  void ImpostaStato(const std::string& testo) override { stati.push_back(testo); }
  void ImpostaColoreStato(TColoreStato) override {}
  void AbilitaConverti(bool abilitato) override { converti_abilitato = abilitato; }
};

// Every file and folder below `installazione` but the run's log folder "Debug", by relative
// path with '/' between folders, with each file's bytes ("<cartella>" for a folder).
inline std::map<std::string, std::string> IstantaneaInstallazione(
    const std::filesystem::path& installazione) {
  std::map<std::string, std::string> albero;
  for (const auto& voce : std::filesystem::recursive_directory_iterator(installazione)) {
    const std::string nome = voce.path().lexically_relative(installazione).generic_string();
    if (nome == "Debug" || nome.rfind("Debug/", 0) == 0) continue;
    albero[nome] = voce.is_directory() ? std::string("<cartella>") : ReadFile(voce.path());
  }
  return albero;
}

}  // namespace qp::test
