// An installation with its three data folders for the staging and commit tests, and the whole
// tree of a folder as names and contents, to compare byte for byte.
#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "migration/transaction/FileSystemTransito.h"
#include "support/TestSupport.h"

namespace qp::test {

// Every file below `cartella` by relative path ('/'-separated) with its bytes; every folder
// with a trailing '/' and no content.
inline std::map<std::string, std::string> Albero(const std::filesystem::path& cartella) {
  std::map<std::string, std::string> albero;
  for (const auto& e : std::filesystem::recursive_directory_iterator(cartella)) {
    const std::string nome = e.path().lexically_relative(cartella).generic_string();
    if (e.is_directory()) {
      albero[nome + "/"] = "";
    } else {
      albero[nome] = ReadFile(e.path());
    }
  }
  return albero;
}

inline bool Scrivi(FileSystem& fs, const Path& p, const std::string& bytes) {
  auto f = fs.Open(p, FileMode::Create);
  return f && f->Write(bytes.data(), static_cast<int64_t>(bytes.size())) ==
                  static_cast<int64_t>(bytes.size());
}

inline std::optional<std::string> Leggi(FileSystem& fs, const Path& p) {
  auto f = fs.Open(p, FileMode::OpenRead);
  if (!f) return std::nullopt;
  std::string out(static_cast<size_t>(f->Size()), '\0');
  if (f->Read(out.data(), static_cast<int64_t>(out.size())) != static_cast<int64_t>(out.size())) {
    return std::nullopt;
  }
  return out;
}

// An installation of an older release: a few files in each data folder.
class Installazione {
 public:
  Installazione() {
    std::filesystem::create_directories(radice / "Tabelle");
    std::filesystem::create_directories(radice / "AllegatiObbligatori");
    std::filesystem::create_directories(radice / "Presets");
    WriteFile(radice / "Tabelle" / "Clienti.dat", "clienti v1");
    WriteFile(radice / "Tabelle" / "Articoli.dat", "articoli v1");
    WriteFile(radice / "Tabelle" / "Listino.dat", "listino v1");
    WriteFile(radice / "AllegatiObbligatori" / "Vecchio.pdf", "vecchio allegato");
    WriteFile(radice / "Presets" / "DocRegister.ini", "[Documenti]");
  }

  std::vector<Path> Protette() const {
    return {radice / "Tabelle", radice / "AllegatiObbligatori", radice / "Presets"};
  }
  Path Transito() const { return radice / "QueniporTransito"; }
  std::unique_ptr<TFileSystemTransito> Sovrapposto(FileSystem& sotto = RealFileSystem()) const {
    return std::make_unique<TFileSystemTransito>(sotto, radice, Protette(), Transito());
  }

  TempDir cartella;
  const std::filesystem::path radice = cartella.path() / "Tarvelonica";
};

}  // namespace qp::test
