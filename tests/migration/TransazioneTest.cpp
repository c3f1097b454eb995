// A run is all or nothing. Another program that writes a table file at any moment of a run
// stops it with nothing changed and that program's write kept; a file the commit could not
// replace, wherever it stands in the commit, stops it before any file is moved; and in every
// such case the installation is byte for byte as before.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ArchivioDemo.h"
#include "engine/Collation.h"
#include "migration/driver/Conversione.h"
#include "platform/Application.h"
#include "platform/Text.h"
#include "schema/DataArchivi.h"
#include "schema/DataDocumentiGas.h"
#include "support/ConversioneProva.h"
#include "support/ForwardingFileSystem.h"
#include "support/TestSupport.h"

namespace qp {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

using Vista = test::VistaRegistrata;

// The driver with something done after one of its steps, named as the driver names them.
class ConversioneConIntervento : public TConversione {
 public:
  using TConversione::TConversione;
  std::string dopo;  // "ControllaArchivi", ..., "SalvaTabelle 2", "VerificaTabelle"
  std::function<void()> intervento;

  bool ControllaArchivi() override {
    return Dopo("ControllaArchivi", TConversione::ControllaArchivi());
  }
  bool CreaBackup() override { return Dopo("CreaBackup", TConversione::CreaBackup()); }
  bool RinominaTabelle() override {
    return Dopo("RinominaTabelle", TConversione::RinominaTabelle());
  }
  bool ImportaTabelle() override { return Dopo("ImportaTabelle", TConversione::ImportaTabelle()); }
  bool SalvaTabelle() override {
    return Dopo(++salvataggi_ == 1 ? "SalvaTabelle 1" : "SalvaTabelle 2",
                TConversione::SalvaTabelle());
  }
  bool CaricaTabelle() override { return Dopo("CaricaTabelle", TConversione::CaricaTabelle()); }
  bool ConvertiTabelle() override {
    return Dopo("ConvertiTabelle", TConversione::ConvertiTabelle());
  }
  bool VerificaTabelle() override {
    return Dopo("VerificaTabelle", TConversione::VerificaTabelle());
  }

 private:
  bool Dopo(const std::string& passo, bool riuscito) {
    if (riuscito && passo == dopo && intervento) intervento();
    return riuscito;
  }
  int salvataggi_ = 0;
};

class TransazioneTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { SetUserDefaultLocale("it_IT"); }

  TransazioneTest() : app(display) {
    app.SetTitle("Quenipor");
    demo::TParametriArchivio parametri;
    parametri.cartella = installazione.path();
    parametri.clienti = 30;
    parametri.dichiarazioni = 60;
    parametri.righe_documento = 8;
    parametri.seme = 5;
    demo::GeneraArchivio(parametri);
    new TDcArchivi(&app);
    new TDcDocumentiGas(&app);
    vista.backup = TextFromPath(cartella_backup.path());
    prima = Istantanea();
  }

  std::map<std::string, std::string> Istantanea() const {
    return test::IstantaneaInstallazione(installazione.path());
  }

  test::TempDir installazione;
  test::TempDir cartella_backup;
  test::RecordingErrorDisplay display;
  TApplication app;
  Vista vista;
  std::map<std::string, std::string> prima;
};

TEST_F(TransazioneTest, AFileAnotherProgramWritesBetweenAnyTwoStepsStopsTheRunWithItsWriteKept) {
  const char* const passi[] = {"ControllaArchivi", "CreaBackup",     "RinominaTabelle",
                               "ImportaTabelle",   "SalvaTabelle 1", "CaricaTabelle",
                               "ConvertiTabelle",  "SalvaTabelle 2", "VerificaTabelle"};
  // A file the run converts, sorts and writes twice, and one it only reads and keeps.
  for (const char* file : {"Tabelle/Clienti.dat", "Tabelle/Norme.dat"}) {
    for (const char* passo : passi) {
      SCOPED_TRACE(std::string(file) + " written after " + passo);
      fs::remove_all(installazione.path());
      fs::create_directories(installazione.path());
      for (const auto& [nome, contenuto] : prima) {
        if (contenuto == "<cartella>") {
          fs::create_directories(installazione / nome);
        } else {
          test::WriteFile(installazione / nome, contenuto);
        }
      }
      const test::TempDir backup_caso;
      vista = Vista{};
      vista.backup = TextFromPath(backup_caso.path());
      display.boxes.clear();
      ConversioneConIntervento conversione(app, installazione.path() / "", vista);
      conversione.FormCreate();
      conversione.dopo = passo;
      bool scritto = false;
      conversione.intervento = [&] {
        std::ofstream altro(installazione / file, std::ios::binary | std::ios::app);
        scritto = static_cast<bool>(altro << "record di un altro programma" << std::flush);
      };

      conversione.BtnConvertiClick();

      if (!scritto) {
        // Kept away by the run's own guard on the originals: the run goes through.
        EXPECT_TRUE(CurrentFileSystem().OpenReadDeniesWriters());
        EXPECT_EQ(vista.stati.back(), "Conversione terminata.");
        continue;
      }
      std::map<std::string, std::string> atteso = prima;
      atteso[file] += "record di un altro programma";
      EXPECT_TRUE(Istantanea() == atteso) << "the archive as it was, with the other write";
      EXPECT_EQ(vista.stati.back(), "Errore nella conversione.");
      ASSERT_EQ(display.boxes.size(), 2u);
      std::string nome = file;
      for (char& c : nome) {
        if (c == '/') c = '\\';
      }
      // Whichever step met the change first, the boxes name the file and the cause.
      EXPECT_THAT(display.boxes[0].text + display.boxes[1].text,
                  HasSubstr(nome + ": un altro programma lo ha modificato durante la "
                                   "conversione."));
      EXPECT_THAT(display.boxes[1].text,
                  HasSubstr("Nessun file dell'archivio \xE8 stato modificato."));
    }
  }
}

// The file system of the disk, except that one chosen original cannot be replaced, for a reason
// the commit's check is told (a read-only file, a folder the user may not write, an immutable
// file, a lock another program holds), or because the move itself fails at that file.
class DiscoConOstacolo : public test::ForwardingFileSystem {
 public:
  std::vector<Path> chiesti;  // the originals the commit asked about, in order
  Path bloccato;
  std::string motivo;  // empty: the check passes, and the move itself fails
  std::string WhyNotReplaceable(const Path& p) override {
    chiesti.push_back(p);
    if (!motivo.empty() && p == bloccato) return motivo;
    return target().WhyNotReplaceable(p);
  }
  bool RenameNoReplace(const Path& from, const Path& to) override {
    if (motivo.empty() && !bloccato.empty() && from == bloccato) return false;
    return target().RenameNoReplace(from, to);
  }
};

TEST_F(TransazioneTest, AnOriginalTheCommitCannotReplaceAnywhereLeavesEveryFileAsItWas) {
  // Which originals the commit replaces, renames or removes, in its order.
  std::vector<Path> originali;
  {
    const test::TempDir copia;
    fs::copy(installazione.path(), copia.path() / "Tarvelonica", fs::copy_options::recursive);
    DiscoConOstacolo osservato;
    const ScopedFileSystem scope(osservato);
    TApplication altra(display);
    new TDcArchivi(&altra);
    new TDcDocumentiGas(&altra);
    TConversione conversione(altra, copia.path() / "Tarvelonica" / "", vista);
    conversione.FormCreate();
    conversione.BtnConvertiClick();
    ASSERT_EQ(vista.stati.back(), "Conversione terminata.");
    for (const Path& p : osservato.chiesti) {
      originali.push_back(installazione.path() /
                          p.lexically_relative(copia.path() / "Tarvelonica"));
    }
  }
  ASSERT_GE(originali.size(), 3u);
  display.boxes.clear();

  const char* const motivi[] = {"il file \xE8 di sola lettura", "la cartella non \xE8 scrivibile",
                                "il file \xE8 immutabile",
                                "il file \xE8 bloccato da un altro programma", ""};
  for (const size_t posizione : {size_t{0}, originali.size() / 2, originali.size() - 1}) {
    for (const char* motivo : motivi) {
      SCOPED_TRACE(TextFromPath(originali[posizione]) + ": " +
                   (*motivo ? motivo : "the move itself fails"));
      vista = Vista{};
      const test::TempDir backup_caso;
      vista.backup = TextFromPath(backup_caso.path());
      display.boxes.clear();
      DiscoConOstacolo disco;
      disco.bloccato = originali[posizione];
      disco.motivo = motivo;
      TConversione conversione(app, installazione.path() / "", vista);
      conversione.FormCreate();
      {
        const ScopedFileSystem scope(disco);
        conversione.BtnConvertiClick();
      }
      EXPECT_TRUE(Istantanea() == prima) << "every file as before";
      EXPECT_FALSE(fs::exists(installazione / kCartellaTransito));
      EXPECT_EQ(vista.stati.back(), "Errore nella conversione.");
      ASSERT_EQ(display.boxes.size(), 2u);
      const std::string nome = originali[posizione].filename().string();
      EXPECT_THAT(display.boxes[0].text, HasSubstr(nome));
      if (*motivo) {
        EXPECT_THAT(display.boxes[0].text, HasSubstr(motivo));
      }
      EXPECT_THAT(display.boxes[1].text,
                  HasSubstr("Nessun file dell'archivio \xE8 stato modificato."));
    }
  }
}

}  // namespace
}  // namespace qp
