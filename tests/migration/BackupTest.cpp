#include "migration/Backup.h"
#include "migration/Conversione.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <map>
#include <sstream>

#include "platform/FileSystem.h"
#include "schema/DataArchivi.h"
#include "schema/DataDocumentiGas.h"
#include "support/ForwardingFileSystem.h"
#include "support/TestSupport.h"

namespace qp {
namespace {

using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// ---------------------------------------------------------------------------------------
// An independent reader: Python's zipfile module, which also checks every entry's CRC.

struct Entry {
  int method = -1;  // 0 stored, 8 deflated
  std::string bytes;
  std::string modified;  // "yyyy-mm-dd hh:mm:ss", local time as stored
};

struct Archive {
  bool readable = false;
  std::string test_result;  // "ok" or the first bad entry
  std::string comment;
  std::map<std::string, Entry> entries;  // by name, UTF-8
};

std::string FromHex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

Archive ReadWithPython(const std::filesystem::path& zip) {
  TempDir work;
  WriteFile(work / "list_zip.py",
            "import sys, zipfile\n"
            "with zipfile.ZipFile(sys.argv[1]) as z:\n"
            "    bad = z.testzip()\n"
            "    print('TEST\\t' + ('ok' if bad is None else bad))\n"
            "    print('COMMENT\\t' + z.comment.hex())\n"
            "    for i in z.infolist():\n"
            "        print('\\t'.join(['ENTRY', i.filename.encode('utf-8').hex(),\n"
            "                         str(i.compress_type),\n"
            "                         '%04d-%02d-%02d %02d:%02d:%02d' % i.date_time,\n"
            "                         z.read(i).hex()]))\n");
  const std::string command = "python3 '" + (work / "list_zip.py").string() + "' '" +
                              zip.string() + "' > '" + (work / "out.txt").string() +
                              "' 2> '" + (work / "err.txt").string() + "'";
  Archive archive;
  if (std::system(command.c_str()) != 0) return archive;
  archive.readable = true;
  std::istringstream lines(ReadFile(work / "out.txt"));
  std::string line;
  while (std::getline(lines, line)) {
    std::vector<std::string> fields;
    std::istringstream parts(line);
    std::string field;
    while (std::getline(parts, field, '\t')) fields.push_back(field);
    if (fields.empty()) continue;
    if (fields[0] == "TEST") archive.test_result = fields.at(1);
    if (fields[0] == "COMMENT") archive.comment = fields.size() > 1 ? FromHex(fields[1]) : "";
    if (fields[0] == "ENTRY") {
      archive.entries[FromHex(fields.at(1))] = {
          std::stoi(fields.at(2)), fields.size() > 4 ? FromHex(fields[4]) : "", fields.at(3)};
    }
  }
  return archive;
}

// ---------------------------------------------------------------------------------------
// A file system that fails where a test tells it to.

class FaultyFs;

class FaultyHandle final : public test::ForwardingFileHandle {
 public:
  FaultyHandle(std::unique_ptr<FileHandle> inner, FaultyFs& fs, bool corrupt_reads)
      : ForwardingFileHandle(std::move(inner)), fs_(fs), corrupt_reads_(corrupt_reads) {}
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;

 private:
  FaultyFs& fs_;
  bool corrupt_reads_;
};

class FaultyFs final : public test::ForwardingFileSystem {
 public:
  // Opens for which this answers true fail.
  std::function<bool(const Path&, FileMode)> refuse_open;
  // Bytes that may still be written to files being created; negative: no limit.
  int64_t write_budget = -1;
  bool refuse_replace = false;
  // Folders for which this answers true exist but cannot be listed.
  std::function<bool(const Path&)> refuse_listing;
  // Reads of temporary files (".tmp") opened read-only come back with one byte flipped in
  // the middle of the file, as from a failing disk.
  bool corrupt_temporary_reads = false;

  std::unique_ptr<FileHandle> Open(const Path& path, FileMode mode) override {
    if (refuse_open && refuse_open(path, mode)) return nullptr;
    auto inner = target().Open(path, mode);
    if (!inner) return inner;
    const bool corrupt =
        corrupt_temporary_reads && mode == FileMode::OpenRead && path.extension() == ".tmp";
    return std::make_unique<FaultyHandle>(std::move(inner), *this, corrupt);
  }
  bool RenameReplace(const Path& a, const Path& b) override {
    return !refuse_replace && target().RenameReplace(a, b);
  }
  bool ReadDirectory(const Path& p, std::vector<DirEntry>& entries) override {
    if (refuse_listing && refuse_listing(p)) return false;
    return target().ReadDirectory(p, entries);
  }
};

int64_t FaultyHandle::Read(void* buffer, int64_t count) {
  const int64_t start = Seek(0, SeekOrigin::Current);
  const int64_t n = ForwardingFileHandle::Read(buffer, count);
  if (corrupt_reads_ && n > 0) {
    const int64_t target = Size() / 2;
    if (target >= start && target < start + n) static_cast<char*>(buffer)[target - start] ^= 0x5A;
  }
  return n;
}

int64_t FaultyHandle::Write(const void* buffer, int64_t count) {
  if (fs_.write_budget < 0) return ForwardingFileHandle::Write(buffer, count);
  const int64_t allowed = std::min(count, fs_.write_budget);
  const int64_t n = ForwardingFileHandle::Write(buffer, allowed);
  fs_.write_budget -= n;
  return n;  // fewer than asked once the "disk" is full
}

// ---------------------------------------------------------------------------------------

// Bytes that deflate well, like a table file with many alike records.
std::string TableBytes(const std::string& seed, int records) {
  std::string out = "TPF0\xF1";
  for (int i = 0; i < records; ++i) out += seed + std::to_string(i) + std::string(20, '\0');
  return out;
}

// Bytes that deflate poorly: deflated data of one is a good place for a flipped byte.
std::string NoisyBytes(size_t size) {
  std::string out;
  uint32_t x = 2463534242u;
  for (size_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    out.push_back(static_cast<char>(x));
  }
  return out;
}

// A time long before the test runs, and how the archive should show it.
constexpr char kOldTimeText[] = "2019-03-04 10:20:30";

void SetModified(const std::filesystem::path& file) {
  std::tm local{};
  local.tm_year = 2019 - 1900;
  local.tm_mon = 2;
  local.tm_mday = 4;
  local.tm_hour = 10;
  local.tm_min = 20;
  local.tm_sec = 30;
  local.tm_isdst = -1;
  const auto when = std::chrono::system_clock::from_time_t(std::mktime(&local));
  std::filesystem::last_write_time(file, std::chrono::file_clock::from_sys(when));
}

class BackupTest : public ::testing::Test {
 protected:
  BackupTest() : app(display) {
    app.SetTitle("Quenipor");
    std::filesystem::create_directories(backup_dir());
    WriteFile(root() / "Tarvelonica.exe", "MZ");
  }

  std::filesystem::path root() const { return dir / "Tarvelonica"; }
  // As start-up forms it: ending with a separator.
  Path installation() const {
    Path p = root();
    p += Path::preferred_separator;
    return p;
  }
  std::filesystem::path backup_dir() const { return dir / "Backup"; }
  std::string backup_text() const { return TextFromPath(backup_dir()); }
  std::filesystem::path archive() const { return backup_dir() / "TarvelonicaBackup1.1.0.qbz"; }

  // A small installation; the data folders carry letter cases other than the system's, as
  // after a copy from Windows.
  void MakeInstallation() {
    WriteFile(root() / "TABELLE" / "Clienti.dat", TableBytes("Rossi Mario", 200));
    WriteFile(root() / "TABELLE" / "Dichiarazioni.dat", TableBytes("DICO", 100));
    WriteFile(root() / "allegatiobbligatori" / "Sub" / "Apparecchiature1.dat",
              TableBytes("Caldaia", 50));
    WriteFile(root() / "Presets" / "DocRegister.ini", "[Documenti]\r\nNumero=1\r\n");
    WriteFile(root() / "Presets" / "logo.png", NoisyBytes(300));
    std::filesystem::create_directories(root() / "Presets" / "Vuota");
    WriteFile(root() / "Altro" / "NonSalvato.dat", "x");  // outside the three folders
    SetModified(root() / "TABELLE" / "Clienti.dat");
  }

  bool Run() { return CreaBackup(installation(), backup_text(), app); }

  TempDir dir;
  test::RecordingErrorDisplay display;
  TApplication app;
};

TEST_F(BackupTest, FirstRunArchivesEveryFileBelowTheThreeFolders) {
  MakeInstallation();
  ASSERT_TRUE(Run());
  EXPECT_TRUE(display.boxes.empty());

  const Archive zip = ReadWithPython(archive());
  ASSERT_TRUE(zip.readable);
  EXPECT_EQ(zip.test_result, "ok");
  EXPECT_EQ(zip.comment, "Quenipor_1.0.1");

  const std::map<std::string, std::string> files = {
      {"Tabelle/Clienti.dat", ReadFile(root() / "TABELLE" / "Clienti.dat")},
      {"Tabelle/Dichiarazioni.dat", ReadFile(root() / "TABELLE" / "Dichiarazioni.dat")},
      {"AllegatiObbligatori/Sub/Apparecchiature1.dat",
       ReadFile(root() / "allegatiobbligatori" / "Sub" / "Apparecchiature1.dat")},
      {"Presets/DocRegister.ini", ReadFile(root() / "Presets" / "DocRegister.ini")},
      {"Presets/logo.png", ReadFile(root() / "Presets" / "logo.png")},
  };
  std::map<std::string, std::string> found;
  for (const auto& [name, entry] : zip.entries) {
    if (name.back() != '/') found[name] = entry.bytes;
  }
  EXPECT_EQ(found, files);
  for (const char* folder : {"Tabelle/", "AllegatiObbligatori/", "AllegatiObbligatori/Sub/",
                             "Presets/", "Presets/Vuota/"}) {
    EXPECT_EQ(zip.entries.count(folder), 1u) << folder;
  }
  EXPECT_EQ(zip.entries.at("Tabelle/Clienti.dat").method, 8);
  EXPECT_EQ(zip.entries.at("Presets/DocRegister.ini").method, 8);
  EXPECT_EQ(zip.entries.at("Presets/logo.png").method, 0);
  // Entries carry their file's modification time (local time, as ZIP stores it).
  EXPECT_EQ(zip.entries.at("Tabelle/Clienti.dat").modified, kOldTimeText);
  EXPECT_FALSE(std::filesystem::exists(backup_dir() / "TarvelonicaBackup1.1.0.qbz.tmp"));
}

TEST_F(BackupTest, AlreadyCompressedSuffixesAreStoredAndTheRestDeflated) {
  const struct {
    const char* name;
    int method;
  } cases[] = {
      {"a.gif", 0}, {"a.png", 0}, {"a.z", 0},   {"a.zip", 0},  {"a.zoo", 0},  {"a.arc", 0},
      {"a.lzh", 0}, {"a.arj", 0}, {"a.taz", 0}, {"a.tgz", 0},  {"a.lha", 0},  {"B.PNG", 0},
      {"a.dat", 8}, {"a.tpa", 8}, {"a.gz", 8},  {"png", 8},    {"a.png.dat", 8},
      {"x.zip.d/inside", 8},
  };
  for (const auto& c : cases) WriteFile(root() / "Tabelle" / c.name, TableBytes(c.name, 20));
  ASSERT_TRUE(Run());
  const Archive zip = ReadWithPython(archive());
  ASSERT_EQ(zip.test_result, "ok");
  for (const auto& c : cases) {
    const std::string name = std::string("Tabelle/") + c.name;
    ASSERT_EQ(zip.entries.count(name), 1u) << name;
    EXPECT_EQ(zip.entries.at(name).method, c.method) << name;
    EXPECT_EQ(zip.entries.at(name).bytes, TableBytes(c.name, 20)) << name;
  }
}

TEST_F(BackupTest, TrailingSeparatorAndMissingPresetsAreAccepted) {
  WriteFile(root() / "Tabelle" / "Clienti.dat", TableBytes("Bianchi", 10));
  std::filesystem::create_directories(root() / "AllegatiObbligatori");
  const std::string text = backup_text() + static_cast<char>(Path::preferred_separator);
  ASSERT_TRUE(CreaBackup(installation(), text, app));
  EXPECT_TRUE(display.boxes.empty());
  const Archive zip = ReadWithPython(archive());
  std::vector<std::string> names;
  for (const auto& [name, entry] : zip.entries) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"AllegatiObbligatori/", "Tabelle/",
                                             "Tabelle/Clienti.dat"}));
}

TEST_F(BackupTest, InstallationWithoutDataFoldersNeedsNoArchive) {
  ASSERT_TRUE(Run());
  EXPECT_TRUE(display.boxes.empty());
  EXPECT_TRUE(std::filesystem::is_empty(backup_dir()));
}

TEST_F(BackupTest, UpdateKeepsTheOriginalsAndAddsOnlyNewFiles) {
  MakeInstallation();
  const std::string original = ReadFile(root() / "TABELLE" / "Clienti.dat");
  WriteFile(root() / "Presets" / "Vecchio.tpa", "preset gone by the second run");
  ASSERT_TRUE(Run());

  // A failed first run rewrote a table, removed a file and created a new one.
  WriteFile(root() / "TABELLE" / "Clienti.dat", TableBytes("converted", 300));
  std::filesystem::remove(root() / "Presets" / "Vecchio.tpa");
  WriteFile(root() / "TABELLE" / "Nuovo.dat", TableBytes("Nuovo", 30));
  ASSERT_TRUE(Run());
  EXPECT_TRUE(display.boxes.empty());

  const Archive zip = ReadWithPython(archive());
  ASSERT_EQ(zip.test_result, "ok");
  EXPECT_EQ(zip.comment, "Quenipor_1.0.1");
  EXPECT_EQ(zip.entries.at("Tabelle/Clienti.dat").bytes, original);
  EXPECT_EQ(zip.entries.at("Presets/Vecchio.tpa").bytes, "preset gone by the second run");
  EXPECT_EQ(zip.entries.at("Tabelle/Nuovo.dat").bytes, TableBytes("Nuovo", 30));
  EXPECT_EQ(zip.entries.at("Tabelle/Nuovo.dat").method, 8);
  EXPECT_EQ(zip.entries.at("Presets/logo.png").bytes, ReadFile(root() / "Presets" / "logo.png"));
}

// A backup folder used for two installations: keeping the first one's entries would pass them
// off as the second one's backup, so the second backup fails and the archive stays as it was.
TEST_F(BackupTest, ArchiveOfAnotherInstallationIsNeitherUpdatedNorTakenForABackup) {
  MakeInstallation();
  ASSERT_TRUE(Run());
  const std::string before = ReadFile(archive());
  const auto other = dir / "Altra";
  WriteFile(other / "Tarvelonica.exe", "MZ");
  WriteFile(other / "Tabelle" / "Clienti.dat", TableBytes("Bianchi", 10));
  WriteFile(other / "Tabelle" / "Solo.dat", TableBytes("Solo", 10));
  EXPECT_FALSE(CreaBackup(other, backup_text(), app));
  ASSERT_EQ(display.boxes.size(), 1u);
  EXPECT_NE(display.boxes[0].text.find("un'altra installazione"), std::string::npos);
  EXPECT_EQ(ReadFile(archive()), before);
}

TEST_F(BackupTest, RunWithNothingNewLeavesTheArchiveAsItWas) {
  MakeInstallation();
  ASSERT_TRUE(Run());
  const std::string before = ReadFile(archive());
  ASSERT_TRUE(Run());
  EXPECT_EQ(ReadFile(archive()), before);
  EXPECT_TRUE(display.boxes.empty());
}

// Every way the backup can go wrong: the phase fails with a box and whatever archive was
// there before is left byte for byte.
TEST_F(BackupTest, FailuresAreReportedAndNeverDamageAnEarlierArchive) {
  const struct {
    const char* what;
    std::function<void(FaultyFs&)> arrange;
    const char* message_part;
  } cases[] = {
      {"unreadable table file",
       [](FaultyFs& fs) {
         fs.refuse_open = [](const Path& p, FileMode m) {
           return m == FileMode::OpenRead && p.filename() == "Nuovo.dat";
         };
       },
       "Impossibile leggere il file"},
      {"unreadable folder",
       [](FaultyFs& fs) {
         fs.refuse_listing = [](const Path& p) { return p.filename() == "Presets"; };
       },
       "Impossibile leggere la cartella"},
      {"archive cannot be created",
       [](FaultyFs& fs) {
         fs.refuse_open = [](const Path& p, FileMode m) { return m == FileMode::Create; };
       },
       "Impossibile scrivere l'archivio di backup"},
      {"disk full while writing",
       [](FaultyFs& fs) { fs.write_budget = 700; },
       "Impossibile scrivere l'archivio di backup"},
      {"archive reads back corrupted",
       [](FaultyFs& fs) { fs.corrupt_temporary_reads = true; },
       "non risulta integro"},
      {"archive cannot replace the old one",
       [](FaultyFs& fs) { fs.refuse_replace = true; },
       "Impossibile sostituire l'archivio di backup"},
  };
  for (const bool earlier_archive : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (earlier_archive ? ", updating" : ", first run"));
      TempDir local;
      test::RecordingErrorDisplay boxes;
      TApplication local_app(boxes);
      local_app.SetTitle("Quenipor");
      const auto inst = local / "Inst";
      const auto out = local / "Out";
      std::filesystem::create_directories(out);
      WriteFile(inst / "Tabelle" / "Clienti.dat", TableBytes("Verdi", 100));
      WriteFile(inst / "Presets" / "Foto.png", NoisyBytes(4000));
      const auto zip_path = out / "TarvelonicaBackup1.1.0.qbz";
      if (earlier_archive) {
        ASSERT_TRUE(CreaBackup(inst, TextFromPath(out), local_app));
      }
      const std::string before = earlier_archive ? ReadFile(zip_path) : "";
      // Something new to add, so that the update has to write.
      WriteFile(inst / "Tabelle" / "Nuovo.dat", NoisyBytes(20000));

      FaultyFs faulty;
      c.arrange(faulty);
      bool ok = true;
      {
        ScopedFileSystem scoped(faulty);
        ok = CreaBackup(inst, TextFromPath(out), local_app);
      }
      EXPECT_FALSE(ok);
      ASSERT_EQ(boxes.boxes.size(), 1u);
      EXPECT_EQ(boxes.boxes[0].caption, "Errore backup");
      EXPECT_EQ(boxes.boxes[0].icon, TMsgIcon::Error);
      EXPECT_NE(boxes.boxes[0].text.find(c.message_part), std::string::npos)
          << boxes.boxes[0].text;
      EXPECT_EQ(std::filesystem::exists(zip_path), earlier_archive);
      if (earlier_archive) {
        EXPECT_EQ(ReadFile(zip_path), before);
      }
      EXPECT_FALSE(std::filesystem::exists(out / "TarvelonicaBackup1.1.0.qbz.tmp"));
    }
  }
}

TEST_F(BackupTest, UnreadableFileOnDiskFails) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads any file; the FaultyFs case covers this";
  MakeInstallation();
  std::filesystem::permissions(root() / "TABELLE" / "Clienti.dat", std::filesystem::perms::none);
  EXPECT_FALSE(Run());
  ASSERT_EQ(display.boxes.size(), 1u);
  EXPECT_NE(display.boxes[0].text.find("Clienti.dat"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(archive()));
}

TEST_F(BackupTest, BackupFolderThatDoesNotExistFails) {
  MakeInstallation();
  EXPECT_FALSE(CreaBackup(installation(), TextFromPath(dir / "Manca"), app));
  ASSERT_EQ(display.boxes.size(), 1u);
  EXPECT_EQ(display.boxes[0].caption, "Errore backup");
  EXPECT_FALSE(std::filesystem::exists(dir / "Manca"));
}

TEST_F(BackupTest, ExistingFileThatIsNoArchiveIsNeitherUsedNorReplaced) {
  MakeInstallation();
  WriteFile(archive(), "not a zip file at all");
  EXPECT_FALSE(Run());
  ASSERT_EQ(display.boxes.size(), 1u);
  EXPECT_NE(display.boxes[0].text.find("non \xE8 leggibile"), std::string::npos)
      << display.boxes[0].text;
  EXPECT_EQ(ReadFile(archive()), "not a zip file at all");
}

TEST_F(BackupTest, BackupFolderInsideADataFolderDoesNotArchiveItself) {
  MakeInstallation();
  const auto inside = root() / "TABELLE";
  ASSERT_TRUE(CreaBackup(installation(), TextFromPath(inside), app));
  WriteFile(root() / "TABELLE" / "Nuovo.dat", "n");
  ASSERT_TRUE(CreaBackup(installation(), TextFromPath(inside), app));
  const Archive zip = ReadWithPython(inside / "TarvelonicaBackup1.1.0.qbz");
  ASSERT_EQ(zip.test_result, "ok");
  EXPECT_EQ(zip.entries.count("Tabelle/TarvelonicaBackup1.1.0.qbz"), 0u);
  EXPECT_EQ(zip.entries.count("Tabelle/Nuovo.dat"), 1u);
}

// ---------------------------------------------------------------------------------------
// The phase as the driver runs it.

class FakeView final : public ConversioneView {
 public:
  explicit FakeView(std::string text) : text_(std::move(text)) {}
  std::string TestoBackup() const override { return text_; }
  void ImpostaStato(const std::string& testo) override { states.push_back(testo); }
  void ImpostaColoreStato(TColoreStato) override {}
  void AbilitaConverti(bool) override {}
  std::vector<std::string> states;

 private:
  std::string text_;
};

TEST_F(BackupTest, PhaseBacksUpTheInstallationIntoTheTypedFolder) {
  MakeInstallation();
  FakeView view(backup_text());
  TConversione conversione(app, installation(), view);
  ASSERT_TRUE(conversione.CreaBackup());
  const Archive zip = ReadWithPython(archive());
  EXPECT_EQ(zip.entries.at("Tabelle/Clienti.dat").bytes,
            ReadFile(root() / "TABELLE" / "Clienti.dat"));
}

TEST_F(BackupTest, FailedBackupStopsTheRunBeforeAnyTableIsTouched) {
  WriteFile(root() / "Tabelle" / "AllegatoH_A.dat", TableBytes("H", 10));  // renamed next
  WriteFile(archive(), "not a zip file at all");
  FakeView view(backup_text());
  // A run checks the archive against the data modules before its backup, as start-up made them.
  new TDcArchivi(&app);
  new TDcDocumentiGas(&app);
  TConversione conversione(app, installation(), view);
  conversione.BtnConvertiClick();

  ASSERT_EQ(display.boxes.size(), 2u);
  EXPECT_EQ(display.boxes[0].caption, "Errore backup");
  EXPECT_EQ(display.boxes[1].caption, "Errore conversione");
  EXPECT_EQ(display.boxes[1].text,
            "Si \xE8 verificato un errore in fase di creazione del backup.");
  EXPECT_EQ(view.states.back(), "Errore nella conversione.");
  EXPECT_TRUE(std::filesystem::exists(root() / "Tabelle" / "AllegatoH_A.dat"));
  EXPECT_FALSE(std::filesystem::exists(root() / "Tabelle" / "AllegatoH.dat"));
  EXPECT_FALSE(std::filesystem::exists(root() / "Versione1.1.0.ver"));
}

}  // namespace
}  // namespace qp
