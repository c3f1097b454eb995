// A folder laid out as Windows lays out a legacy program's redirected writes: a
// "Program Files (x86)" that virtualization covers, a Tarvelonica installed in it, and a
// "LocalAppData" whose VirtualStore mirrors it, installed as the layout in force.
#pragma once

#include <filesystem>
#include <string_view>

#include "platform/VirtualStore.h"
#include "support/TestSupport.h"

namespace qp::test {

class VirtualStoreProva {
 public:
  VirtualStoreProva()
      : layout_({radice_ / "LocalAppData", {radice_ / "Program Files (x86)"}}),
        installazione_(radice_ / "Program Files (x86)" / "Tarvelonica"),
        mirror_(radice_ / "LocalAppData" / "VirtualStore" / installazione_.relative_path()) {
    std::filesystem::create_directories(installazione_);
    WriteFile(installazione_ / "Tarvelonica.exe", "");
  }

  // The installation folder, ending with a separator as start-up forms it.
  std::filesystem::path Installazione() const { return installazione_ / ""; }
  // Where Windows keeps Tarvelonica's writes into the installation.
  const std::filesystem::path& Mirror() const { return mirror_; }
  // A file that Tarvelonica wrote, `relative` to the installation ("Tabelle/Clienti.dat").
  void ScriviNelMirror(std::string_view relative, std::string_view bytes = "x") const {
    const std::filesystem::path file = mirror_ / std::filesystem::path(relative).make_preferred();
    std::filesystem::create_directories(file.parent_path());
    WriteFile(file, bytes);
  }

 private:
  TempDir radice_;
  ScopedVirtualStoreLayout layout_;
  std::filesystem::path installazione_;
  std::filesystem::path mirror_;
};

}  // namespace qp::test
