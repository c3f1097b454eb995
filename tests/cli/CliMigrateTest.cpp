// quenipor-cli migrate: the dialog's pipeline, headless.
#include "CliTestSupport.h"

namespace qp {
namespace {

using namespace cli_test;
namespace fs = std::filesystem;
using test::Ansi;
using test::FileValue;
using test::kNull;
using test::StoredField;
using test::TableFileBuilder;
using test::TempDir;
using ::testing::HasSubstr;
using ::testing::Not;

// ---------------------------------------------------------------------------------------------
// migrate

class VistaProva : public TVistaConversione {
 public:
  explicit VistaProva(std::string backup) : backup_(std::move(backup)) {}
  std::string TestoBackup() const override { return backup_; }
  void ImpostaStato(const std::string& testo) override { stato = testo; }
  void ImpostaColoreStato(TColoreStato) override {}
  void AbilitaConverti(bool) override {}
  std::string stato;

 private:
  std::string backup_;
};

class FormProva : public TComponent {
 public:
  FormProva(TApplication& app, const Path& cartella, const std::string& backup)
      : TComponent(&app), vista(backup), conversione(app, cartella, vista) {
    SetName("FormConversione");
    conversione.FormCreate();
  }
  ~FormProva() override {
    MarkDestroying();
    DestroyComponents();
  }
  VistaProva vista;
  TConversione conversione;
};

// The dialog's pipeline in this process, as the program runs it.
std::string MigraInProcesso(const fs::path& installazione, const fs::path& backup) {
  test::RecordingErrorDisplay display;
  TApplication app(display);
  FormProva* form = nullptr;
  AvviaTarvelonica(
      app, installazione / "",
      [&](TApplication& a, const Path& cartella) {
        form = new FormProva(a, cartella, TextFromPath(backup));
      },
      [&](TApplication&) { form->conversione.BtnConvertiClick(); });
  return form == nullptr ? std::string() : form->vista.stato;
}

TEST_F(CliTest, MigrateGivesTheSameArchiveAsTheDialogsPipeline) {
  CreaInstallazioneVecchia(inst);
  const auto vecchie = CartelleDati(inst);
  const fs::path copia = dir / "Copia";
  fs::copy(inst, copia, fs::copy_options::recursive);
  fs::create_directories(dir / "BackupCli");
  fs::create_directories(dir / "BackupProva");

  const Esito e = cli.Esegui({"migrate", inst.string(), "--backup", (dir / "BackupCli").string()});
  EXPECT_EQ(e.codice, 0) << e.err;
  EXPECT_THAT(e.err, HasSubstr("Creazione backup in corso...\n"));
  EXPECT_THAT(e.err, HasSubstr("Salvataggio tabelle in corso (fase 2)...\n"));
  EXPECT_THAT(e.err, HasSubstr("Conversione terminata.\n"));
  // The register's refused entry is shown as the dialog would show its box.
  EXPECT_THAT(e.err, HasSubstr("Registro documenti: Documento 'AllH', elemento 3"));

  ASSERT_EQ(MigraInProcesso(copia, dir / "BackupProva"), "Conversione terminata.");
  const auto attese = CartelleDati(copia);
  EXPECT_EQ(CartelleDati(inst), attese);
  EXPECT_TRUE(attese.count("Tabelle/AllegatoH.dat"));
  EXPECT_NE(attese.at("Tabelle/Clienti.dat"), vecchie.at("Tabelle/Clienti.dat"));
  EXPECT_TRUE(fs::exists(inst / "Versione1.1.0.ver"));
  EXPECT_TRUE(fs::exists(dir / "BackupCli" / "TarvelonicaBackup1.1.0.qbz"));

  // A second run is refused like the program refuses it.
  const Esito di_nuovo =
      cli.Esegui({"migrate", inst.string(), "--backup", (dir / "BackupCli").string()});
  EXPECT_EQ(di_nuovo.codice, 1);
  EXPECT_THAT(di_nuovo.err,
              HasSubstr("Conversione gi\xC3\xA0 effettuata: Gli archivi di Tarvelonica"));
  EXPECT_THAT(UltimaRiga(di_nuovo.err), HasSubstr("migrazione rifiutata"));
}

TEST_F(CliTest, MigrateFailuresExitNonZeroWithTheReason) {
  CreaInstallazioneVecchia(inst);
  // No backup folder: the preconditions stop the run before anything changes.
  const auto prima = Istantanea(inst);
  const Esito senza_backup =
      cli.Esegui({"migrate", inst.string(), "--backup", (dir / "manca").string()});
  EXPECT_EQ(senza_backup.codice, 1);
  EXPECT_THAT(senza_backup.err, HasSubstr("Directory inesistente: La directory '"));
  EXPECT_EQ(Istantanea(inst), prima);

  // A phase that fails: the driver's own box, the status, and no marker.
  TableFileBuilder(251)
      .Field("IdCliente", "Integer")
      .Field("DataCompilazione", "DateTime")
      .Record({1, 39462.0})
      .WriteTo(inst / "Tabelle" / "AllegatiObbligatori.dat");
  fs::create_directories(dir / "Backup");
  const Esito fallita =
      cli.Esegui({"migrate", inst.string(), "--backup", (dir / "Backup").string()});
  EXPECT_EQ(fallita.codice, 1);
  EXPECT_THAT(fallita.err, HasSubstr("Errore conversione: Si \xC3\xA8 verificato un errore in fase "
                                     "di conversione delle tabelle."));
  EXPECT_THAT(UltimaRiga(fallita.err), HasSubstr("stato: Errore nella conversione."));
  EXPECT_FALSE(fs::exists(inst / "Versione1.1.0.ver"));

  const Esito non_installazione =
      cli.Esegui({"migrate", dir.path().string(), "--backup", (dir / "Backup").string()});
  EXPECT_EQ(non_installazione.codice, 1);
  EXPECT_THAT(non_installazione.err, HasSubstr("Percorso errato: "));
}

// A backup folder whose name Windows-1252 cannot spell, as a profile folder "C:\Users\Ștefan":
// the argument reaches the backup as a path, and the boxes quote it with '?'.
TEST_F(CliTest, MigrateBacksUpIntoAFolderWindows1252CannotSpell) {
  CreaInstallazioneVecchia(inst);
  const fs::path cartella = dir.path() / u8"Ștefan Ωmega";
  const std::u8string argomento = cartella.u8string();
  const std::string backup(argomento.begin(), argomento.end());  // UTF-8, as typed

  const Esito manca = cli.Esegui({"migrate", inst.string(), "--backup", backup});
  EXPECT_EQ(manca.codice, 1);
  EXPECT_THAT(manca.err, HasSubstr("Directory inesistente: La directory '" +
                                   (dir.path() / "").string() + "?tefan ?mega' non esiste."));
  EXPECT_FALSE(fs::exists(inst / "Versione1.1.0.ver"));

  fs::create_directories(cartella);
  const Esito e = cli.Esegui({"migrate", inst.string(), "--backup", backup});
  EXPECT_EQ(e.codice, 0) << e.err;
  EXPECT_THAT(e.err, HasSubstr("Conversione terminata.\n"));
  EXPECT_TRUE(fs::is_regular_file(cartella / "TarvelonicaBackup1.1.0.qbz"));
  EXPECT_TRUE(fs::exists(inst / "Versione1.1.0.ver"));
}

TEST_F(CliTest, MigrateShowsProgressOfLongTableLoads) {
  CreaInstallazioneVecchia(inst);
  {
    Moduli m;
    ScriviTabella(inst / "Tabelle" / "Clienti.dat", Specifiche(*m.archivi->TabellaClienti), 450);
  }
  fs::create_directories(dir / "Backup");
  const Esito e =
      cli.Esegui({"migrate", inst.string(), "-b", (dir / "Backup").string(), "--progress"});
  EXPECT_EQ(e.codice, 0) << e.err;
  EXPECT_THAT(e.err, HasSubstr("  TabellaClienti: lettura "));
  const Esito senza = cli.Esegui({"check", inst.string()});  // migrated: refused, no progress
  EXPECT_THAT(senza.err, Not(HasSubstr("lettura")));
}

}  // namespace
}  // namespace qp
