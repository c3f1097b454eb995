// quenipor-cli restore: putting a backup archive back in place of the data folders.
#include <zip.h>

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
// restore

// A ZIP made here, to hand the tool archives it must refuse.
// Every entry carries `origine` as its comment when one is given, as the backup writes them.
void ScriviZip(const fs::path& file, const std::string& commento,
               const std::vector<std::pair<std::string, std::string>>& voci, bool memorizza = false,
               const std::string& origine = "") {
  int errore = 0;
  const std::u8string nome_file = file.u8string();  // libzip takes UTF-8 names everywhere
  zip_t* za = zip_open(reinterpret_cast<const char*>(nome_file.c_str()), ZIP_CREATE | ZIP_TRUNCATE,
                       &errore);
  ASSERT_NE(za, nullptr);
  for (const auto& [nome, contenuto] : voci) {
    zip_int64_t i = -1;
    if (!nome.empty() && nome.back() == '/') {
      i = zip_dir_add(za, nome.c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      char* copia = static_cast<char*>(std::malloc(contenuto.size() + 1));
      std::memcpy(copia, contenuto.data(), contenuto.size());
      zip_source_t* s = zip_source_buffer(za, copia, contenuto.size(), 1);
      i = zip_file_add(za, nome.c_str(), s, ZIP_FL_ENC_UTF_8);
      if (i >= 0 && memorizza)
        zip_set_file_compression(za, static_cast<zip_uint64_t>(i), ZIP_CM_STORE, 0);
    }
    ASSERT_GE(i, 0) << nome;
    if (!origine.empty()) {
      zip_file_set_comment(za, static_cast<zip_uint64_t>(i), origine.data(),
                           static_cast<zip_uint16_t>(origine.size()), ZIP_FL_ENC_UTF_8);
    }
  }
  zip_set_archive_comment(za, commento.data(), static_cast<zip_uint16_t>(commento.size()));
  ASSERT_EQ(zip_close(za), 0);
}

TEST_F(CliTest, RestoreGivesBackTheFoldersByteForByteAndAStartableInstallation) {
  CreaInstallazioneVecchia(inst);
  fs::create_directories(inst / "Presets" / "Vuota");
  const auto originali = CartelleDati(inst);
  fs::create_directories(dir / "Backup");
  ASSERT_EQ(cli.Esegui({"migrate", inst.string(), "--backup", (dir / "Backup").string()}).codice,
            0);
  ASSERT_NE(CartelleDati(inst), originali);
  // What happened after the migration must go too.
  test::WriteFile(inst / "Tabelle" / "Nuovo.dat", "dopo");
  fs::create_directories(inst / "AllegatiObbligatori" / "Sotto");
  test::WriteFile(inst / "AllegatiObbligatori" / "Sotto" / "x.dat", "dopo");
  fs::remove(inst / "Presets" / "Caldaia.tpa");
  test::WriteFile(inst / "Altro.txt", "fuori dalle cartelle dati");
  const fs::path archivio = dir / "Backup" / "TarvelonicaBackup1.1.0.qbz";

  // Without --yes it asks; anything but yes changes nothing.
  const auto migrata = Istantanea(inst);
  const Esito no = cli.Esegui({"restore", inst.string(), "--backup", archivio.string()}, "n\n");
  EXPECT_EQ(no.codice, 1);
  EXPECT_THAT(no.err, HasSubstr("Continuare? [s/N]"));
  EXPECT_THAT(UltimaRiga(no.err), HasSubstr("ripristino annullato"));
  EXPECT_EQ(Istantanea(inst), migrata);

  const Esito si = cli.Esegui({"restore", inst.string(), "--backup", archivio.string()}, "s\n");
  EXPECT_EQ(si.codice, 0) << si.err;
  EXPECT_EQ(CartelleDati(inst), originali);
  EXPECT_FALSE(fs::exists(inst / "Versione1.1.0.ver"));
  EXPECT_EQ(test::ReadFile(inst / "Altro.txt"), "fuori dalle cartelle dati");
  // Nothing is left beside the installation.
  std::set<std::string> accanto;
  for (const auto& e : fs::directory_iterator(dir.path()))
    accanto.insert(e.path().filename().string());
  EXPECT_EQ(accanto, (std::set<std::string>{"Tarvelonica", "Backup", "stdin.txt", "stdout.txt",
                                            "stderr.txt"}));

  // Startable and migratable again, with the same result as the first time.
  const Esito ancora =
      cli.Esegui({"migrate", inst.string(), "--backup", (dir / "Backup").string()});
  EXPECT_EQ(ancora.codice, 0) << ancora.err;
}

TEST_F(CliTest, RestoreRefusesAnArchiveKeptInsideAFolderItReplaces) {
  CreaInstallazioneVecchia(inst);
  fs::create_directories(dir / "Backup");
  ASSERT_EQ(cli.Esegui({"migrate", inst.string(), "--backup", (dir / "Backup").string()}).codice,
            0);
  const fs::path dentro = inst / "Presets" / "TarvelonicaBackup1.1.0.qbz";
  fs::copy_file(dir / "Backup" / "TarvelonicaBackup1.1.0.qbz", dentro);
  const auto prima = Istantanea(inst);
  const Esito e = cli.Esegui({"restore", inst.string(), "--backup", dentro.string(), "--yes"});
  EXPECT_EQ(e.codice, 1);
  EXPECT_THAT(UltimaRiga(e.err), HasSubstr("che il ripristino sostituisce"));
  EXPECT_EQ(Istantanea(inst), prima);
}

TEST_F(CliTest, RestoreRefusesArchivesItCannotTrustAndChangesNothing) {
  CreaInstallazioneVecchia(inst);
  test::WriteFile(inst / "Versione1.1.0.ver", "");
  const std::string buono = "Quenipor_1.0.1";
  struct Caso {
    const char* nome;
    std::string commento;
    std::vector<std::pair<std::string, std::string>> voci;
    std::string motivo;
  };
  const Caso casi[] = {
      {"foreign comment",
       "Altro",
       {{"Tabelle/Clienti.dat", "x"}},
       "non \xC3\xA8 un backup di Quenipor"},
      {"no comment", "", {{"Tabelle/Clienti.dat", "x"}}, "non \xC3\xA8 un backup di Quenipor"},
      {"climbs out", buono, {{"Tabelle/../../fuori.txt", "x"}}, "risale"},
      {"climbs from the start", buono, {{"../fuori.txt", "x"}}, "risale"},
      {"absolute", buono, {{"/tmp/fuori.txt", "x"}}, "percorso assoluto"},
      {"other folder", buono, {{"Debug/log.txt", "x"}}, "fuori dalle cartelle"},
      {"file named like a folder", buono, {{"Tabelle", "x"}}, "fuori dalle cartelle"},
      {"drive", buono, {{"Tabelle/C:x", "x"}}, "unit\xC3\xA0"},
      {"backslash", buono, {{"Tabelle\\..\\x", "x"}}, "barra rovesciata"},
      {"device name", buono, {{"Presets/NUL.tpa", "x"}}, "dispositivo"},
      {"wildcard", buono, {{"Presets/*.tpa", "x"}}, "caratteri non ammessi"},
      {"same name twice ignoring case",
       buono,
       {{"Tabelle/A.dat", "1"}, {"Tabelle/a.dat", "2"}},
       "due volte"},
      // Names Windows takes for one file, refused even with --yes.
      {"accented letter in two cases",
       buono,
       {{"Tabelle/\xC3\xA9.dat", "1"}, {"Tabelle/\xC3\x89.dat", "2"}},
       "due volte"},
      // Windows drops a trailing dot or blank, so such a name is refused on its own, and would
      // be the same file as the name without it.
      {"trailing dot",
       buono,
       {{"Tabelle/a.dat", "1"}, {"Tabelle/a.dat.", "2"}},
       "termina con un punto"},
      {"trailing blank",
       buono,
       {{"Tabelle/a.dat", "1"}, {"Tabelle/a.dat ", "2"}},
       "termina con un punto o uno spazio"},
      {"folder and file", buono, {{"Presets/Sub/", ""}, {"Presets/SUB", "2"}}, "due volte"},
  };
  for (const Caso& c : casi) {
    SCOPED_TRACE(c.nome);
    const fs::path archivio = dir / "prova.qbz";
    ScriviZip(archivio, c.commento, c.voci);
    const auto prima = Istantanea(dir.path());
    const Esito e = cli.Esegui({"restore", inst.string(), "--backup", archivio.string(), "--yes"});
    EXPECT_EQ(e.codice, 1);
    EXPECT_THAT(UltimaRiga(e.err), HasSubstr(c.motivo));
    auto dopo = Istantanea(dir.path());
    dopo.erase("stdout.txt");
    dopo.erase("stderr.txt");
    dopo.erase("stdin.txt");
    auto attesa = prima;
    attesa.erase("stdout.txt");
    attesa.erase("stderr.txt");
    attesa.erase("stdin.txt");
    EXPECT_EQ(dopo, attesa);
    EXPECT_FALSE(fs::exists("/tmp/fuori.txt"));
  }

  // A damaged entry is found before anything is replaced.
  const std::string contenuto(1000, 'Q');
  const fs::path archivio = dir / "danneggiato.qbz";
  ScriviZip(archivio, buono, {{"Tabelle/", ""}, {"Tabelle/Clienti.dat", contenuto}},
            /*memorizza=*/true);
  std::string byte = test::ReadFile(archivio);
  const size_t dati = byte.find(contenuto);
  ASSERT_NE(dati, std::string::npos);
  byte[dati + 500] = 'R';
  test::WriteFile(archivio, byte);
  const auto prima = CartelleDati(inst);
  const Esito e = cli.Esegui({"restore", inst.string(), "--backup", archivio.string(), "--yes"});
  EXPECT_EQ(e.codice, 1);
  EXPECT_THAT(UltimaRiga(e.err), HasSubstr("danneggiata"));
  EXPECT_EQ(CartelleDati(inst), prima);
  EXPECT_TRUE(fs::exists(inst / "Versione1.1.0.ver"));

  // Not an installation: nothing to restore into.
  ScriviZip(dir / "buono.qbz", buono, {{"Tabelle/Clienti.dat", "x"}});
  const Esito fuori = cli.Esegui(
      {"restore", (dir / "Altrove").string(), "--backup", (dir / "buono.qbz").string(), "--yes"});
  EXPECT_EQ(fuori.codice, 1);
  EXPECT_THAT(UltimaRiga(fuori.err), HasSubstr("non \xC3\xA8 una cartella di installazione"));
  EXPECT_FALSE(fs::exists(dir / "Altrove"));
}

TEST_F(CliTest, RestoreOfAnArchiveWithoutAFolderRemovesThatFolder) {
  CreaInstallazioneVecchia(inst);
  ScriviZip(
      dir / "parziale.qbz", "Quenipor_1.0.1",
      {{"Tabelle/", ""}, {"Tabelle/Clienti.dat", "c"}, {"Presets/", ""}, {"Presets/Sub/", ""}});
  const Esito e =
      cli.Esegui({"restore", inst.string(), "-b", (dir / "parziale.qbz").string(), "-y"});
  ASSERT_EQ(e.codice, 0) << e.err;
  EXPECT_EQ(CartelleDati(inst), (std::map<std::string, std::string>{
                                    {"Tabelle/Clienti.dat", "c"}, {"Presets/Sub", "<cartella>"}}));
  EXPECT_FALSE(fs::exists(inst / "AllegatiObbligatori"));
  EXPECT_TRUE(fs::exists(inst / "Tarvelonica.exe"));
}

// Windows keeps "x" and "X" as one folder: entries below either spelling restore into it.
TEST_F(CliTest, FolderSpelledTwoWaysIsRestoredAsOne) {
  CreaInstallazioneVecchia(inst);
  ScriviZip(dir / "cartelle.qbz", "Quenipor_1.0.1",
            {{"Tabelle/x/a.dat", "1"}, {"Tabelle/X/b.dat", "2"}});
  const Esito e =
      cli.Esegui({"restore", inst.string(), "-b", (dir / "cartelle.qbz").string(), "-y"});
  ASSERT_EQ(e.codice, 0) << e.err;
  EXPECT_EQ(CartelleDati(inst),
            (std::map<std::string, std::string>{
                {"Tabelle/x", "<cartella>"}, {"Tabelle/x/a.dat", "1"}, {"Tabelle/x/b.dat", "2"}}));
}

// A backup folder used again: the first run's archive stays, the second run's backup goes to a
// numbered one, the run says so, and restore names the archive it restores and the other one.
TEST_F(CliTest, ReusedBackupFolderKeepsBothArchivesAndRestoreNamesTheOneItRestores) {
  CreaInstallazioneVecchia(inst);
  const auto originali = CartelleDati(inst);
  const fs::path backup = dir / "Backup";
  fs::create_directories(backup);
  ASSERT_EQ(cli.Esegui({"migrate", inst.string(), "--backup", backup.string()}).codice, 0);
  const fs::path primo = backup / "TarvelonicaBackup1.1.0.qbz";
  const std::string primo_byte = test::ReadFile(primo);
  ASSERT_EQ(cli.Esegui({"restore", inst.string(), "--backup", primo.string(), "--yes"}).codice, 0);

  // A customer added after the restore, then the migration again into the same folder.
  test::WriteFile(inst / "Tabelle" / "Aggiunto.dat", "nuovo cliente");
  auto con_aggiunto = CartelleDati(inst);
  const Esito seconda = cli.Esegui({"migrate", inst.string(), "--backup", backup.string()});
  ASSERT_EQ(seconda.codice, 0) << seconda.err;
  const fs::path secondo = backup / "TarvelonicaBackup1.1.0 (2).qbz";
  EXPECT_THAT(seconda.out + seconda.err, HasSubstr("Backup creato in '" + secondo.string() + "'."));
  EXPECT_EQ(test::ReadFile(primo), primo_byte);
  ASSERT_TRUE(fs::exists(secondo));

  const Esito dal_secondo =
      cli.Esegui({"restore", inst.string(), "--backup", secondo.string(), "--yes"});
  ASSERT_EQ(dal_secondo.codice, 0) << dal_secondo.err;
  EXPECT_THAT(dal_secondo.err, HasSubstr("ripristino dall'archivio '" + secondo.string() + "'"));
  EXPECT_EQ(CartelleDati(inst), con_aggiunto);

  const Esito dal_primo =
      cli.Esegui({"restore", inst.string(), "--backup", primo.string(), "--yes"});
  ASSERT_EQ(dal_primo.codice, 0) << dal_primo.err;
  EXPECT_THAT(dal_primo.err, HasSubstr("ci sono altri backup ('TarvelonicaBackup1.1.0 (2).qbz')"));
  EXPECT_EQ(CartelleDati(inst), originali);
}

// Archives that may not be this installation's backup: refused without --yes, nothing changed;
// restored with --yes after a warning.
TEST_F(CliTest, DoubtfulArchivesNeedYesAndAreRestoredAfterAWarning) {
  CreaInstallazioneVecchia(inst);
  std::error_code senza_collegamenti;  // Wine makes no links
  fs::create_directory_symlink(inst, dir / "Collegamento", senza_collegamenti);
  const std::string buono = "Quenipor_1.0.1";
  const std::string questa = "Installazione: " + fs::canonical(inst).string();
  struct Caso {
    const char* nome;
    std::vector<std::pair<std::string, std::string>> voci;
    std::string origine;
    std::string dubbio;  // empty: restored without --yes
  };
  const Caso casi[] = {
      {"another installation",
       {{"Tabelle/Clienti.dat", "c"}},
       "Installazione: /altrove/Tarvelonica",
       "un'altra installazione ('/altrove/Tarvelonica')"},
      {"no entries", {}, questa, "non contiene alcun file"},
      {"folders only", {{"Tabelle/", ""}, {"Presets/", ""}}, questa, "non contiene alcun file"},
      {"this installation", {{"Tabelle/Clienti.dat", "c"}}, questa, ""},
      {"this installation through a link, as the previous release wrote it",
       {{"Tabelle/Clienti.dat", "c"}},
       "Installazione: " + (dir / "Collegamento").string(),
       ""},
      {"this installation in another letter case",
       {{"Tabelle/Clienti.dat", "c"}},
       "Installazione: " + (dir / "TARVELONICA").string(),
       ""},
  };
  for (const Caso& c : casi) {
    SCOPED_TRACE(c.nome);
    if (senza_collegamenti && c.origine.find("Collegamento") != std::string::npos) continue;
    const fs::path archivio = dir / "dubbio.qbz";
    if (c.voci.empty()) {
      // libzip writes no file for an archive without entries: the end record alone.
      test::WriteFile(archivio, std::string("PK\x05\x06", 4) + std::string(16, '\0') +
                                    std::string("\x0E\0", 2) + buono);
    } else {
      ScriviZip(archivio, buono, c.voci, false, c.origine);
    }
    const auto prima = CartelleDati(inst);
    const Esito senza =
        cli.Esegui({"restore", inst.string(), "--backup", archivio.string()}, "s\n");
    if (c.dubbio.empty()) {
      EXPECT_EQ(senza.codice, 0) << senza.err;
      EXPECT_EQ(test::ReadFile(inst / "Tabelle" / "Clienti.dat"), "c");
      CreaInstallazioneVecchia(inst);
      continue;
    }
    EXPECT_EQ(senza.codice, 1);
    EXPECT_THAT(UltimaRiga(senza.err), HasSubstr(c.dubbio));
    EXPECT_THAT(UltimaRiga(senza.err), HasSubstr("--yes"));
    EXPECT_EQ(CartelleDati(inst), prima);

    const Esito con =
        cli.Esegui({"restore", inst.string(), "--backup", archivio.string(), "--yes"});
    EXPECT_EQ(con.codice, 0) << con.err;
    EXPECT_THAT(con.err, HasSubstr("attenzione: "));
    EXPECT_THAT(con.err, HasSubstr(c.dubbio));
    std::map<std::string, std::string> attese;
    for (const auto& [nome, byte] : c.voci) {
      if (nome.back() != '/') attese[nome] = byte;  // the cases' folders are data folders
    }
    EXPECT_EQ(CartelleDati(inst), attese);
    CreaInstallazioneVecchia(inst);
  }
}

// A restore killed half-way leaves its temporary folder beside the installation, perhaps with a
// data folder moved into it: the next restore puts such a folder back where the installation
// lacks it and removes what the killed one left, and leaves alone any folder that is not one.
TEST_F(CliTest, TemporaryFolderOfAKilledRestoreIsMendedAndRemovedByTheNext) {
  CreaInstallazioneVecchia(inst);
  fs::create_directories(dir / "Backup");
  ASSERT_EQ(cli.Esegui({"migrate", inst.string(), "--backup", (dir / "Backup").string()}).codice,
            0);
  const fs::path archivio = dir / "Backup" / "TarvelonicaBackup1.1.0.qbz";
  // Killed while unpacking.
  test::WriteFile(dir / ".Tarvelonica.ripristino" / "estratto" / "Tabelle" / "x.dat", "x");
  fs::create_directories(dir / ".Tarvelonica.ripristino" / "sostituito");
  // Killed after moving Presets away, before putting the restored one in its place.
  const auto presets = Istantanea(inst / "Presets");
  fs::create_directories(dir / ".Tarvelonica.ripristino-2" / "sostituito");
  fs::rename(inst / "Presets", dir / ".Tarvelonica.ripristino-2" / "sostituito" / "Presets");
  // Killed after swapping Tabelle: the old one is parked, the restored one in place.
  test::WriteFile(dir / ".Tarvelonica.ripristino-3" / "sostituito" / "Tabelle" / "v.dat", "v");
  // Not a restore's folder: something else is in it.
  test::WriteFile(dir / ".Tarvelonica.ripristino-4" / "mio.txt", "mio");

  // Refused by the user: the installation is whole again, and only the folder still holding
  // a parked copy is kept, for a restore that completes.
  const Esito no = cli.Esegui({"restore", inst.string(), "--backup", archivio.string()}, "n\n");
  EXPECT_EQ(no.codice, 1);
  EXPECT_EQ(Istantanea(inst / "Presets"), presets);
  EXPECT_FALSE(fs::exists(dir / ".Tarvelonica.ripristino"));
  EXPECT_FALSE(fs::exists(dir / ".Tarvelonica.ripristino-2"));
  EXPECT_TRUE(fs::exists(dir / ".Tarvelonica.ripristino-3" / "sostituito" / "Tabelle" / "v.dat"));

  const Esito si = cli.Esegui({"restore", inst.string(), "--backup", archivio.string(), "--yes"});
  ASSERT_EQ(si.codice, 0) << si.err;
  std::set<std::string> accanto;
  for (const auto& e : fs::directory_iterator(dir.path()))
    accanto.insert(e.path().filename().string());
  EXPECT_EQ(accanto, (std::set<std::string>{"Tarvelonica", "Backup", ".Tarvelonica.ripristino-4",
                                            "stdin.txt", "stdout.txt", "stderr.txt"}));
  EXPECT_EQ(test::ReadFile(dir / ".Tarvelonica.ripristino-4" / "mio.txt"), "mio");
}

}  // namespace
}  // namespace qp
