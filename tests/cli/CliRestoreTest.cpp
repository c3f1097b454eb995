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
void ScriviZip(const fs::path& file, const std::string& commento,
               const std::vector<std::pair<std::string, std::string>>& voci, bool memorizza = false) {
  int errore = 0;
  const std::u8string nome_file = file.u8string();  // libzip takes UTF-8 names everywhere
  zip_t* za = zip_open(reinterpret_cast<const char*>(nome_file.c_str()), ZIP_CREATE | ZIP_TRUNCATE,
                       &errore);
  ASSERT_NE(za, nullptr);
  for (const auto& [nome, contenuto] : voci) {
    if (!nome.empty() && nome.back() == '/') {
      ASSERT_GE(zip_dir_add(za, nome.c_str(), ZIP_FL_ENC_UTF_8), 0);
      continue;
    }
    char* copia = static_cast<char*>(std::malloc(contenuto.size() + 1));
    std::memcpy(copia, contenuto.data(), contenuto.size());
    zip_source_t* s = zip_source_buffer(za, copia, contenuto.size(), 1);
    const zip_int64_t i = zip_file_add(za, nome.c_str(), s, ZIP_FL_ENC_UTF_8);
    ASSERT_GE(i, 0) << nome;
    if (memorizza) zip_set_file_compression(za, static_cast<zip_uint64_t>(i), ZIP_CM_STORE, 0);
  }
  zip_set_archive_comment(za, commento.data(), static_cast<zip_uint16_t>(commento.size()));
  ASSERT_EQ(zip_close(za), 0);
}

TEST_F(CliTest, RestoreGivesBackTheFoldersByteForByteAndAStartableInstallation) {
  CreaInstallazioneVecchia(inst);
  fs::create_directories(inst / "Presets" / "Vuota");
  const auto originali = CartelleDati(inst);
  fs::create_directories(dir / "Backup");
  ASSERT_EQ(cli.Esegui({"migrate", inst.string(), "--backup", (dir / "Backup").string()}).codice, 0);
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
  for (const auto& e : fs::directory_iterator(dir.path())) accanto.insert(e.path().filename().string());
  EXPECT_EQ(accanto, (std::set<std::string>{"Tarvelonica", "Backup", "stdin.txt", "stdout.txt", "stderr.txt"}));

  // Startable and migratable again, with the same result as the first time.
  const Esito ancora = cli.Esegui({"migrate", inst.string(), "--backup", (dir / "Backup").string()});
  EXPECT_EQ(ancora.codice, 0) << ancora.err;
}

TEST_F(CliTest, RestoreRefusesAnArchiveKeptInsideAFolderItReplaces) {
  CreaInstallazioneVecchia(inst);
  fs::create_directories(dir / "Backup");
  ASSERT_EQ(cli.Esegui({"migrate", inst.string(), "--backup", (dir / "Backup").string()}).codice, 0);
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
      {"foreign comment", "Altro", {{"Tabelle/Clienti.dat", "x"}}, "non \xC3\xA8 un backup di Quenipor"},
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
      {"same name twice ignoring case", buono, {{"Tabelle/A.dat", "1"}, {"Tabelle/a.dat", "2"}},
       "due volte"},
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
  ScriviZip(archivio, buono, {{"Tabelle/", ""}, {"Tabelle/Clienti.dat", contenuto}}, /*memorizza=*/true);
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
  const Esito fuori = cli.Esegui({"restore", (dir / "Altrove").string(), "--backup",
                                  (dir / "buono.qbz").string(), "--yes"});
  EXPECT_EQ(fuori.codice, 1);
  EXPECT_THAT(UltimaRiga(fuori.err), HasSubstr("non \xC3\xA8 una cartella di installazione"));
  EXPECT_FALSE(fs::exists(dir / "Altrove"));
}

TEST_F(CliTest, RestoreOfAnArchiveWithoutAFolderRemovesThatFolder) {
  CreaInstallazioneVecchia(inst);
  ScriviZip(dir / "parziale.qbz", "Quenipor_1.0.1",
            {{"Tabelle/", ""}, {"Tabelle/Clienti.dat", "c"}, {"Presets/", ""}, {"Presets/Sub/", ""}});
  const Esito e = cli.Esegui({"restore", inst.string(), "-b", (dir / "parziale.qbz").string(), "-y"});
  ASSERT_EQ(e.codice, 0) << e.err;
  EXPECT_EQ(CartelleDati(inst), (std::map<std::string, std::string>{{"Tabelle/Clienti.dat", "c"},
                                                                    {"Presets/Sub", "<cartella>"}}));
  EXPECT_FALSE(fs::exists(inst / "AllegatiObbligatori"));
  EXPECT_TRUE(fs::exists(inst / "Tarvelonica.exe"));
}

}  // namespace
}  // namespace qp
