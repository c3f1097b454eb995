// quenipor-demo <folder>: makes a demo Tarvelonica installation in <folder>/Tarvelonica (a
// small archive of an older release, its tables in older layouts) and a backup folder
// <folder>/Backup, then runs the migrator on it without a display: the real start-up checks and
// data modules, then the driver of "Converti" with the status lines printed to standard output
// and the message boxes to standard error.
//
// A folder the tool made itself carries a stamp file; running the tool on it again wipes it
// and starts from a fresh installation (a migrated one would be refused by its marker). A
// folder without the stamp is never wiped: the tool refuses it unless it is empty or absent.
//
// Exit code 0 when the run ends with "Conversione terminata.", 1 otherwise, 2 on bad usage.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>

#include "ArchivioDemo.h"
#include "migration/driver/Conversione.h"
#include "platform/Application.h"
#include "platform/Component.h"
#include "platform/ErrorDisplay.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "shell/FormConsole.h"
#include "shell/Startup.h"

namespace {

namespace fs = std::filesystem;

constexpr char kTimbro[] = ".quenipor-demo";

bool CartellaVuota(const fs::path& cartella) {
  std::error_code ec;
  return fs::is_directory(cartella, ec) &&
         fs::directory_iterator(cartella, ec) == fs::directory_iterator();
}

// Makes <radice> ready for a fresh demo, or explains why it cannot.
bool PreparaRadice(const fs::path& radice) {
  std::error_code ec;
  if (fs::exists(radice, ec)) {
    if (fs::exists(radice / kTimbro, ec)) {
      fs::remove_all(radice, ec);
      if (ec) {
        std::fprintf(stderr, "quenipor-demo: cannot wipe %s: %s\n", radice.string().c_str(),
                     ec.message().c_str());
        return false;
      }
    } else if (!CartellaVuota(radice)) {
      std::fprintf(stderr,
                   "quenipor-demo: %s exists and was not made by this tool; refusing to touch "
                   "it\n",
                   radice.string().c_str());
      return false;
    }
  }
  fs::create_directories(radice, ec);
  if (ec) {
    std::fprintf(stderr, "quenipor-demo: cannot create %s: %s\n", radice.string().c_str(),
                 ec.message().c_str());
    return false;
  }
  return qp::CreateOrTruncate(radice / kTimbro);
}

// An installation as an older release left it: the main program (empty), the three data
// folders, table files in older layouts and format versions, presets, lists and the document
// register, small enough to migrate in a moment.
bool CreaInstallazione(const fs::path& installazione) {
  qp::demo::TParametriArchivio parametri;
  parametri.cartella = installazione;
  parametri.clienti = 40;
  parametri.dichiarazioni = 120;
  parametri.righe_documento = 25;
  parametri.righe_elenco = 6;
  try {
    const qp::demo::TManifesto manifesto = qp::demo::GeneraArchivio(parametri);
    std::printf("%zu file di tabelle, %lld byte\n", manifesto.file.size(),
                static_cast<long long>(manifesto.byte_tabelle));
  } catch (const std::exception& errore) {
    std::fprintf(stderr, "quenipor-demo: %s\n", qp::Cp1252ToUtf8(errore.what()).c_str());
    return false;
  }
  return qp::FileExists(installazione / qp::kFileTarvelonica);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: quenipor-demo <folder>\n");
    return 2;
  }
  const fs::path radice = qp::AbsolutePath(fs::path(argv[1]));
  const fs::path installazione = radice / "Tarvelonica";
  const fs::path backup = radice / "Backup";
  if (!PreparaRadice(radice)) return 1;
  if (!CreaInstallazione(installazione) || !qp::ForceDirectories(backup)) {
    std::fprintf(stderr, "quenipor-demo: cannot create the demo installation in %s\n",
                 radice.string().c_str());
    return 1;
  }
  std::printf("Installazione demo: %s\n", installazione.string().c_str());

  qp::StderrErrorDisplay display;
  qp::TApplication app(display);
  qp::TFormConsole* form = nullptr;
  qp::AvviaTarvelonica(
      app, installazione / "",
      [&](qp::TApplication& a, const qp::Path& cartella) {
        form = new qp::TFormConsole(a, cartella, backup, qp::StandardStream::kOutput);
      },
      [&](qp::TApplication&) { form->conversione.BtnConvertiClick(); });
  return form != nullptr && form->Completata() ? 0 : 1;
}
