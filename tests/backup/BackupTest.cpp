#include <gtest/gtest.h>
#include <zip.h>

#include "backup/Backup.h"
#include "backup/ErroriBackup.h"
#include "backup/LettoreArchivio.h"
#include "backup/ScrittoreArchivio.h"
#include "migration/driver/Conversione.h"
#ifdef _WIN32
#include "platform/WindowsApi.h"
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

#include "ArchivioDemo.h"
#include "DeflateTestSupport.h"
#include "platform/Exceptions.h"
#include "platform/FileSystem.h"
#include "platform/Tasks.h"
#include "schema/DataArchivi.h"
#include "schema/DataDocumentiGas.h"
#include "support/ForwardingFileSystem.h"
#include "support/TestSupport.h"

namespace qp {
namespace {

using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// The separator the archive's text puts between the folder as typed and the archive's name.
const std::string kSep(1, static_cast<char>(Path::preferred_separator));

// ---------------------------------------------------------------------------------------
// An independent reader: Python's zipfile module, which also checks every entry's CRC. On
// Windows, where no Python runs, libzip reads the archive back instead, every entry to its
// end, which checks its CRC too.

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

#ifdef _WIN32
Archive ReadBack(const std::filesystem::path& zip) {
  Archive archive;
  const std::u8string name = zip.u8string();
  int error = 0;
  zip_t* za =
      zip_open(reinterpret_cast<const char*>(name.c_str()), ZIP_RDONLY | ZIP_CHECKCONS, &error);
  if (za == nullptr) return archive;
  archive.readable = true;
  archive.test_result = "ok";
  int length = 0;
  if (const char* comment = zip_get_archive_comment(za, &length, ZIP_FL_ENC_RAW)) {
    archive.comment.assign(comment, static_cast<size_t>(length));
  }
  const zip_int64_t count = zip_get_num_entries(za, 0);
  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(za, i, 0, &st) != 0 || st.name == nullptr) {
      archive.test_result = "entry " + std::to_string(i);
      break;
    }
    Entry entry;
    entry.method = st.comp_method;
    std::tm local{};
    localtime_s(&local, &st.mtime);
    char when[32];
    std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &local);
    entry.modified = when;
    zip_file_t* file = zip_fopen_index(za, i, 0);
    zip_int64_t n = -1;
    if (file != nullptr) {
      char buffer[1 << 16];
      while ((n = zip_fread(file, buffer, sizeof buffer)) > 0) {
        entry.bytes.append(buffer, static_cast<size_t>(n));
      }
      zip_fclose(file);
    }
    if (n < 0 && archive.test_result == "ok") archive.test_result = st.name;
    archive.entries[st.name] = std::move(entry);
  }
  zip_discard(za);
  return archive;
}
#else
std::string FromHex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

Archive ReadBack(const std::filesystem::path& zip) {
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
  const std::string command = "python3 '" + (work / "list_zip.py").string() + "' '" + zip.string() +
                              "' > '" + (work / "out.txt").string() + "' 2> '" +
                              (work / "err.txt").string() + "'";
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
#endif

// ---------------------------------------------------------------------------------------
// A file system that fails where a test tells it to.

class FaultyFs;

class FaultyHandle final : public test::ForwardingFileHandle {
 public:
  FaultyHandle(std::unique_ptr<FileHandle> inner, FaultyFs& fs, bool corrupt_reads, bool fail_reads,
               int64_t flip_write_at)
      : ForwardingFileHandle(std::move(inner)),
        fs_(fs),
        corrupt_reads_(corrupt_reads),
        fail_reads_(fail_reads),
        flip_write_at_(flip_write_at) {}
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;

 private:
  FaultyFs& fs_;
  bool corrupt_reads_;
  bool fail_reads_;
  int64_t flip_write_at_;
};

class FaultyFs final : public test::ForwardingFileSystem {
 public:
  // Opens for which this answers true fail.
  std::function<bool(const Path&, FileMode)> refuse_open;
  // Bytes that may still be written to files being created; negative: no limit.
  int64_t write_budget = -1;
  bool refuse_rename = false;
  // Folders for which this answers true exist but cannot be listed.
  std::function<bool(const Path&)> refuse_listing;
  // Reads of temporary files (".tmp") opened read-only come back with one byte flipped in
  // the middle of the file, as from a failing disk.
  bool corrupt_temporary_reads = false;
  // The byte at this offset of a temporary file (".tmp") being created reaches the disk
  // flipped, as through a failing controller; negative: none.
  int64_t flip_temporary_write_at = -1;
  // The backup reads each file twice: to take its fingerprint, then to archive it. Files for
  // which these answer true fail the second time: they cannot be opened again, or every read
  // through the second opening fails.
  std::function<bool(const Path&)> open_once;
  std::function<bool(const Path&)> read_once;

  std::unique_ptr<FileHandle> Open(const Path& path, FileMode mode) override {
    if (refuse_open && refuse_open(path, mode)) return nullptr;
    bool fail_reads = false;
    if (mode == FileMode::OpenRead &&
        ((open_once && open_once(path)) || (read_once && read_once(path)))) {
      std::lock_guard<std::mutex> lock(mutex_);  // files are opened on several threads
      if (++openings_[path] > 1) {
        if (open_once && open_once(path)) return nullptr;
        fail_reads = true;
      }
    }
    auto inner = target().Open(path, mode);
    if (!inner) return inner;
    const bool temporary = path.extension() == ".tmp";
    const bool corrupt = corrupt_temporary_reads && mode == FileMode::OpenRead && temporary;
    const int64_t flip_at = mode == FileMode::Create && temporary ? flip_temporary_write_at : -1;
    return std::make_unique<FaultyHandle>(std::move(inner), *this, corrupt, fail_reads, flip_at);
  }
  bool RenameNoReplace(const Path& a, const Path& b) override {
    return !refuse_rename && target().RenameNoReplace(a, b);
  }
  bool ReadDirectory(const Path& p, std::vector<DirEntry>& entries) override {
    if (refuse_listing && refuse_listing(p)) return false;
    return target().ReadDirectory(p, entries);
  }

 private:
  std::mutex mutex_;
  std::map<Path, int> openings_;
};

int64_t FaultyHandle::Read(void* buffer, int64_t count) {
  if (fail_reads_) return -1;
  const int64_t start = Seek(0, SeekOrigin::Current);
  const int64_t n = ForwardingFileHandle::Read(buffer, count);
  if (corrupt_reads_ && n > 0) {
    const int64_t target = Size() / 2;
    if (target >= start && target < start + n) static_cast<char*>(buffer)[target - start] ^= 0x5A;
  }
  return n;
}

int64_t FaultyHandle::Write(const void* buffer, int64_t count) {
  if (const int64_t at = Seek(0, SeekOrigin::Current);
      flip_write_at_ >= at && flip_write_at_ < at + count) {
    std::string flipped(static_cast<const char*>(buffer), static_cast<size_t>(count));
    flipped[static_cast<size_t>(flip_write_at_ - at)] ^= 0x08;
    flip_write_at_ = -1;  // once: a header libzip writes again is not flipped twice
    return Write(flipped.data(), count);
  }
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

// The records of a ZIP file, read by hand: no library between the test and the bytes.
uint32_t LittleEndian(const std::string& bytes, size_t at, int n) {
  uint32_t value = 0;
  for (int i = n - 1; i >= 0; --i) {
    value = value << 8 | static_cast<unsigned char>(bytes.at(at + static_cast<size_t>(i)));
  }
  return value;
}

struct ZipRecord {
  std::string name;
  std::string local_header;   // with the compressed size zeroed
  std::string central_entry;  // with the compressed size and the local header's offset zeroed
  size_t data_offset = 0;
  size_t compressed_size = 0;
};

struct ZipLayout {
  std::vector<ZipRecord> records;
  std::string end_record;  // with the central directory's size and offset zeroed
};

ZipLayout ReadLayout(const std::string& zip) {
  ZipLayout layout;
  const size_t end = zip.rfind(std::string("PK\x05\x06", 4));
  if (end == std::string::npos) {
    ADD_FAILURE() << "no end of central directory";
    return layout;
  }
  layout.end_record = zip.substr(end);
  layout.end_record.replace(12, 8, 8, '\0');
  size_t at = LittleEndian(zip, end + 16, 4);
  for (uint32_t i = 0, n = LittleEndian(zip, end + 10, 2); i < n; ++i) {
    ZipRecord record;
    const size_t name_length = LittleEndian(zip, at + 28, 2);
    const size_t length =
        46 + name_length + LittleEndian(zip, at + 30, 2) + LittleEndian(zip, at + 32, 2);
    record.name = zip.substr(at + 46, name_length);
    record.central_entry = zip.substr(at, length);
    record.compressed_size = LittleEndian(zip, at + 20, 4);
    const size_t local = LittleEndian(zip, at + 42, 4);
    record.central_entry.replace(20, 4, 4, '\0');
    record.central_entry.replace(42, 4, 4, '\0');
    const size_t local_length =
        30 + LittleEndian(zip, local + 26, 2) + LittleEndian(zip, local + 28, 2);
    record.local_header = zip.substr(local, local_length);
    record.local_header.replace(18, 4, 4, '\0');
    record.data_offset = local + local_length;
    layout.records.push_back(std::move(record));
    at += length;
  }
  return layout;
}

// The archive libzip makes of the entries of the archive at `made` (names, comments, order,
// the folders' times, the files' times and bytes from below `root`) deflating every one itself
// with zlib at level 9, on one core: the backup as it was made before it compressed on every
// core. A folder entry takes the time it is written at, so the reference takes the made one's:
// two archives written a second apart would otherwise differ there.
void WriteLevel9Reference(const std::filesystem::path& made, const std::filesystem::path& root,
                          const std::filesystem::path& reference) {
  const std::unique_ptr<TLettoreArchivio> model = TLettoreArchivio::ApriFile(made, "backup");
  int error = 0;
  zip_t* original =
      zip_open(reinterpret_cast<const char*>(made.u8string().c_str()), ZIP_RDONLY, &error);
  ASSERT_NE(original, nullptr);
  zip_t* za = zip_open(reinterpret_cast<const char*>(reference.u8string().c_str()),
                       ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(za, nullptr);
  std::deque<std::string> contents;  // alive until the archive is closed
  for (const TVoceArchivio& voce : model->Voci()) {
    zip_int64_t i = -1;
    if (voce.cartella) {
      i = zip_dir_add(za, voce.nome.c_str(), ZIP_FL_ENC_UTF_8);
      ASSERT_GE(i, 0) << voce.nome;
      zip_stat_t stat;
      ASSERT_EQ(zip_stat(original, voce.nome.c_str(), ZIP_FL_ENC_UTF_8, &stat), 0) << voce.nome;
      ASSERT_EQ(zip_file_set_mtime(za, static_cast<zip_uint64_t>(i), stat.mtime, 0), 0);
    } else {
      const std::filesystem::path file = root / voce.nome;
      const std::string& bytes = contents.emplace_back(ReadFile(file));
      zip_source_t* source = zip_source_buffer(za, bytes.data(), bytes.size(), 0);
      i = zip_file_add(za, voce.nome.c_str(), source, ZIP_FL_ENC_UTF_8);
      ASSERT_GE(i, 0) << voce.nome;
      const bool store = DaMemorizzare(voce.nome);
      ASSERT_EQ(zip_set_file_compression(za, static_cast<zip_uint64_t>(i),
                                         store ? ZIP_CM_STORE : ZIP_CM_DEFLATE, store ? 0 : 9),
                0);
      std::time_t modified = 0;
      ASSERT_TRUE(RealFileSystem().ModifiedTime(file, modified));
      ASSERT_EQ(zip_file_set_mtime(za, static_cast<zip_uint64_t>(i), modified, 0), 0);
    }
    ASSERT_GE(i, 0) << voce.nome;
    ASSERT_EQ(
        zip_file_set_comment(za, static_cast<zip_uint64_t>(i), voce.commento.data(),
                             static_cast<zip_uint16_t>(voce.commento.size()), ZIP_FL_ENC_UTF_8),
        0);
  }
  ASSERT_EQ(zip_set_archive_comment(za, model->Commento().data(),
                                    static_cast<zip_uint16_t>(model->Commento().size())),
            0);
  ASSERT_EQ(zip_close(za), 0);
  zip_discard(original);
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
    WriteFile(root() / "Presets" / "logo.png", test::Rumore(300));
    std::filesystem::create_directories(root() / "Presets" / "Vuota");
    WriteFile(root() / "Altro" / "NonSalvato.dat", "x");  // outside the three folders
    SetModified(root() / "TABELLE" / "Clienti.dat");
  }

  bool Run() { return CreaBackup(installation(), backup_text(), app); }
  bool Run(TEsitoBackup& esito) { return CreaBackup(installation(), backup_text(), app, &esito); }
  std::filesystem::path numbered(int n) const { return backup_dir() / NomeArchivioBackup(n); }

  // The names in the backup folder.
  std::set<std::string> BackupFolder() const {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(backup_dir())) {
      names.insert(e.path().filename().string());
    }
    return names;
  }

  TempDir dir;
  test::RecordingErrorDisplay display;
  TApplication app;
};

TEST_F(BackupTest, FirstRunArchivesEveryFileBelowTheThreeFolders) {
  MakeInstallation();
  ASSERT_TRUE(Run());
  EXPECT_TRUE(display.boxes.empty());

  const Archive zip = ReadBack(archive());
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
      {"a.gif", 0},     {"a.png", 0},          {"a.z", 0},   {"a.zip", 0},
      {"a.zoo", 0},     {"a.arc", 0},          {"a.lzh", 0}, {"a.arj", 0},
      {"a.taz", 0},     {"a.tgz", 0},          {"a.lha", 0}, {"B.PNG", 0},
      {"a.dat", 8},     {"a.tpa", 8},          {"a.gz", 8},  {"png", 8},
      {"a.png.dat", 8}, {"x.zip.d/inside", 8},
  };
  for (const auto& c : cases) WriteFile(root() / "Tabelle" / c.name, TableBytes(c.name, 20));
  ASSERT_TRUE(Run());
  const Archive zip = ReadBack(archive());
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
  const Archive zip = ReadBack(archive());
  std::vector<std::string> names;
  for (const auto& [name, entry] : zip.entries) names.push_back(name);
  EXPECT_EQ(names,
            (std::vector<std::string>{"AllegatiObbligatori/", "Tabelle/", "Tabelle/Clienti.dat"}));
}

// A folder whose name Windows-1252 cannot spell is written to by its path; the texts that
// name the archive say it with '?', on success and in the box of a failure alike.
TEST_F(BackupTest, FolderWindows1252CannotSpellIsUsedByItsPathAndQuotedWithQuestionMarks) {
  MakeInstallation();
  const Path folder = backup_dir() / u8"Ștefan Ωmega";
  std::filesystem::create_directories(folder);
  const std::string folder_text = backup_text() + kSep + "?tefan ?mega";
  TEsitoBackup esito;
  ASSERT_TRUE(CreaBackup(installation(), folder, app, &esito));
  EXPECT_TRUE(display.boxes.empty());
  EXPECT_EQ(esito.archivio, folder / "TarvelonicaBackup1.1.0.qbz");
  EXPECT_EQ(esito.testo, folder_text + kSep + "TarvelonicaBackup1.1.0.qbz");
  EXPECT_EQ(PercorsoArchivioBackup(folder), esito.archivio);
  const Archive zip = ReadBack(esito.archivio);
  ASSERT_EQ(zip.test_result, "ok");
  EXPECT_EQ(zip.entries.at("Tabelle/Clienti.dat").bytes,
            ReadFile(root() / "TABELLE" / "Clienti.dat"));

  // A changed file needs a numbered archive, whose temporary name is taken by a folder.
  WriteFile(root() / "TABELLE" / "Clienti.dat", TableBytes("Rossi Maria", 200));
  std::filesystem::create_directories(folder / "TarvelonicaBackup1.1.0 (2).qbz.tmp");
  EXPECT_FALSE(CreaBackup(installation(), folder, app, &esito));
  ASSERT_EQ(display.boxes.size(), 1u);
  EXPECT_NE(display.boxes[0].text.find("'" + folder_text + kSep +
                                       "TarvelonicaBackup1.1.0 (2).qbz.tmp' esiste gi\xE0 ed \xE8 "
                                       "una cartella"),
            std::string::npos)
      << display.boxes[0].text;
}

TEST_F(BackupTest, InstallationWithoutDataFoldersNeedsNoArchive) {
  ASSERT_TRUE(Run());
  EXPECT_TRUE(display.boxes.empty());
  EXPECT_TRUE(std::filesystem::is_empty(backup_dir()));
}

// A backup folder used again after a failed run: the first archive holds the files as they
// were before anything was converted and is never changed; this run's files, which differ, go
// to a numbered archive beside it. A third run with the same files takes that one as its own.
TEST_F(BackupTest, ChangedFilesGoToANumberedArchiveAndTheEarlierOneStaysAsItWas) {
  MakeInstallation();
  WriteFile(root() / "Presets" / "Vecchio.tpa", "preset gone by the second run");
  TEsitoBackup first;
  ASSERT_TRUE(Run(first));
  EXPECT_EQ(first.archivio, archive());
  EXPECT_FALSE(first.numerato);
  EXPECT_FALSE(first.riusato);
  const std::string before = ReadFile(archive());

  // The user restored, changed a customer, removed a preset and added a table.
  WriteFile(root() / "TABELLE" / "Clienti.dat", TableBytes("Rossi Maria", 200));
  std::filesystem::remove(root() / "Presets" / "Vecchio.tpa");
  WriteFile(root() / "TABELLE" / "Nuovo.dat", TableBytes("Nuovo", 30));
  TEsitoBackup second;
  ASSERT_TRUE(Run(second));
  EXPECT_TRUE(display.boxes.empty());
  EXPECT_EQ(ReadFile(archive()), before);
  EXPECT_EQ(second.archivio, backup_dir() / "TarvelonicaBackup1.1.0 (2).qbz");
  EXPECT_EQ(second.testo, backup_text() + kSep + "TarvelonicaBackup1.1.0 (2).qbz");
  EXPECT_TRUE(second.numerato);
  EXPECT_FALSE(second.riusato);

  const Archive zip = ReadBack(second.archivio);
  ASSERT_EQ(zip.test_result, "ok");
  EXPECT_EQ(zip.comment, "Quenipor_1.0.1");
  EXPECT_EQ(zip.entries.at("Tabelle/Clienti.dat").bytes, TableBytes("Rossi Maria", 200));
  EXPECT_EQ(zip.entries.at("Tabelle/Nuovo.dat").bytes, TableBytes("Nuovo", 30));
  EXPECT_EQ(zip.entries.count("Presets/Vecchio.tpa"), 0u);

  const std::string second_bytes = ReadFile(second.archivio);
  TEsitoBackup third;
  ASSERT_TRUE(Run(third));
  EXPECT_EQ(third.archivio, second.archivio);
  EXPECT_TRUE(third.riusato);
  EXPECT_EQ(ReadFile(second.archivio), second_bytes);
  EXPECT_EQ(BackupFolder(), (std::set<std::string>{"TarvelonicaBackup1.1.0.qbz",
                                                   "TarvelonicaBackup1.1.0 (2).qbz"}));
}

// Any difference makes the earlier archive someone else's backup: a file added, one missing,
// one with other bytes of the same size.
TEST_F(BackupTest, AnyDifferenceFromTheCurrentFilesMeansANewArchive) {
  const struct {
    const char* what;
    std::function<void(const std::filesystem::path&)> change;
  } cases[] = {
      {"file added", [](const auto& r) { WriteFile(r / "Tabelle" / "B.dat", "b"); }},
      {"file removed", [](const auto& r) { std::filesystem::remove(r / "Tabelle" / "A.dat"); }},
      {"same size, other bytes", [](const auto& r) { WriteFile(r / "Tabelle" / "A.dat", "aaaB"); }},
      {"folder added", [](const auto& r) { std::filesystem::create_directories(r / "Presets"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(root() / "Tabelle");
    std::filesystem::remove_all(root() / "Presets");
    for (const auto& e : std::filesystem::directory_iterator(backup_dir())) {
      std::filesystem::remove(e.path());
    }
    WriteFile(root() / "Tabelle" / "A.dat", "aaaa");
    ASSERT_TRUE(Run());
    c.change(root());
    TEsitoBackup esito;
    ASSERT_TRUE(Run(esito));
    EXPECT_EQ(esito.archivio, numbered(2));
    EXPECT_FALSE(esito.riusato);
  }
}

// Entries are checked on several threads; the error is still that of the first damaged
// entry in the archive's order, whichever thread met a damaged entry first.
TEST(BackupArchiveReaderTest, VerificationNamesTheFirstDamagedEntry) {
  TempDir dir;
  const std::vector<std::pair<std::string, std::string>> files = {
      {"Tabelle/A.dat", TableBytes("A", 100)},
      {"Tabelle/B.dat", TableBytes("B", 200'000)},  // slow to check: others finish first
      {"Tabelle/C.dat", TableBytes("C", 100)},
      {"Tabelle/D.dat", TableBytes("D", 100)},
      {"Tabelle/E.dat", test::Rumore(4000)},
      {"Tabelle/F.dat", TableBytes("F", 100)},
  };
  const auto path = dir / "archivio.qbz";
  {
    TScrittoreArchivio writer(path, "archivio");
    for (const auto& [name, bytes] : files) {
      const auto file = dir / name;
      WriteFile(file, bytes);
      writer.AggiungiFile(name, file, "origine");
    }
    writer.ImpostaCommento("Quenipor_1.0.1");
    writer.Chiudi();
  }
  std::string bytes = ReadFile(path);
  const ZipLayout layout = ReadLayout(bytes);
  for (const size_t damaged : {size_t{1}, size_t{4}}) {
    const ZipRecord& record = layout.records.at(damaged);
    bytes[record.data_offset + record.compressed_size / 2] ^= 0x5A;
  }
  const auto reader = TLettoreArchivio::ApriMemoria(bytes, "archivio");
  // Whatever threads there are, none included.
  for (const int threads : {-1, 0, 1}) {
    SCOPED_TRACE(threads < 0 ? "every thread" : std::to_string(threads) + " threads");
    std::unique_ptr<ScopedThreadLimit> limit;
    if (threads >= 0) limit = std::make_unique<ScopedThreadLimit>(threads);
    for (int round = 0; round < 10; ++round) {
      try {
        reader->VerificaDati();
        ADD_FAILURE() << "no damage found";
      } catch (const EInOutError& e) {
        EXPECT_NE(e.Message().find("'Tabelle/B.dat'"), std::string::npos) << e.Message();
      }
    }
  }
}

// The archive just written is proven from what its writer handed over, reading each entry's
// data once as they lie in the file: the first entry whose data differ is named, whatever
// the threads, and an entry that is not the one written in its place is one that differs.
TEST(BackupArchiveReaderTest, ProofOfTheWritingNamesTheFirstEntryThatDiffers) {
  TempDir dir;
  const std::vector<std::pair<std::string, std::string>> files = {
      {"Tabelle/A.dat", TableBytes("A", 100)},
      {"Tabelle/B.dat", TableBytes("B", 200'000)},  // slow to read: others finish first
      {"Tabelle/C.dat", TableBytes("C", 100)},
      {"Presets/D.png", test::Rumore(4000)},  // stored
      {"Tabelle/E.dat", test::Rumore(4000)},
  };
  const auto path = dir / "archivio.qbz";
  std::vector<TDatiScritti> scritti;
  {
    TScrittoreArchivio writer(path, "archivio");
    writer.AggiungiCartella("Tabelle/", "origine");
    for (const auto& [name, bytes] : files) {
      const auto file = dir / name;
      WriteFile(file, bytes);
      writer.AggiungiFile(name, file, "origine");
    }
    writer.ImpostaCommento("Quenipor_1.0.1");
    writer.Chiudi();
    scritti = writer.Scritti();
  }
  const std::string sound = ReadFile(path);
  ASSERT_NO_THROW(TLettoreArchivio::ApriMemoria(sound, "archivio")->VerificaScritti(scritti));
  const ZipLayout layout = ReadLayout(sound);
  const auto flipped = [&](std::vector<size_t> entries) {
    std::string bytes = sound;
    for (const size_t i : entries) {
      bytes[layout.records.at(i).data_offset + layout.records.at(i).compressed_size / 2] ^= 0x5A;
    }
    return bytes;
  };
  const auto swapped = [&](size_t a, size_t b) {
    std::vector<TDatiScritti> other = scritti;
    std::swap(other.at(a), other.at(b));
    return other;
  };
  const struct {
    const char* what;
    std::string bytes;
    std::vector<TDatiScritti> scritti;
    const char* named;
  } cases[] = {
      {"deflated data", flipped({2, 5}), scritti, "'Tabelle/B.dat'"},
      {"stored data", flipped({4, 5}), scritti, "'Presets/D.png'"},
      {"entries in other places", sound, swapped(3, 4), "'Tabelle/C.dat'"},
  };
  for (const auto& c : cases) {
    const auto reader = TLettoreArchivio::ApriMemoria(c.bytes, "archivio");
    for (const int threads : {-1, 0, 1}) {
      SCOPED_TRACE(std::string(c.what) + ", " +
                   (threads < 0 ? "every thread" : std::to_string(threads) + " threads"));
      std::unique_ptr<ScopedThreadLimit> limit;
      if (threads >= 0) limit = std::make_unique<ScopedThreadLimit>(threads);
      try {
        reader->VerificaScritti(c.scritti);
        ADD_FAILURE() << "no difference found";
      } catch (const EBackupNonIntegro& e) {
        EXPECT_NE(e.Message().find(std::string("la voce ") + c.named +
                                   " dell'archivio \xE8 "
                                   "danneggiata"),
                  std::string::npos)
            << e.Message();
      }
    }
  }
}

// A deflated piece that does not give back its bytes fails the writing, naming the file, and
// leaves no archive behind.
TEST(BackupArchiveWriterTest, APieceThatDoesNotInflateToItsBytesFailsTheArchive) {
  TempDir dir;
  const auto path = dir / "archivio.qbz";
  const auto file = dir / "Clienti.dat";
  WriteFile(file, TableBytes("Rossi", 1000));
  TScrittoreArchivio writer(path, "archivio",
                            [](size_t, bool, std::vector<unsigned char>& deflate) {
                              deflate[deflate.size() / 2] ^= 0x01;
                            });
  writer.AggiungiFile("Tabelle/Clienti.dat", file, "origine");
  try {
    writer.Chiudi();
    ADD_FAILURE() << "written";
  } catch (const EBackupNonIntegro& e) {
    EXPECT_EQ(e.Message(), "la compressione del file '" + TextFromPath(file) +
                               "' non restituisce i byte letti dal disco.");
  }
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(BackupArchiveNamesTest, NumberedNamesKeepTheSuffixAndAreReadBack) {
  EXPECT_EQ(NomeArchivioBackup(1), "TarvelonicaBackup1.1.0.qbz");
  EXPECT_EQ(NomeArchivioBackup(2), "TarvelonicaBackup1.1.0 (2).qbz");
  EXPECT_EQ(NomeArchivioBackup(31), "TarvelonicaBackup1.1.0 (31).qbz");
  const struct {
    const char* name;
    int number;
  } cases[] = {
      {"TarvelonicaBackup1.1.0.qbz", 1},
      {"tarvelonicabackup1.1.0.QBZ", 1},
      {"TarvelonicaBackup1.1.0 (2).qbz", 2},
      {"TarvelonicaBackup1.1.0 (117).qbz", 117},
      {"TarvelonicaBackup1.1.0 (1).qbz", 0},
      {"TarvelonicaBackup1.1.0 (0).qbz", 0},
      {"TarvelonicaBackup1.1.0 (02).qbz", 0},
      {"TarvelonicaBackup1.1.0 ().qbz", 0},
      {"TarvelonicaBackup1.1.0 (2a).qbz", 0},
      {"TarvelonicaBackup1.1.0 (2).zip", 0},
      {"TarvelonicaBackup1.1.0(2).qbz", 0},
      {"TarvelonicaBackup1.1.0 (2).qbz.tmp", 0},
      {"Clienti.dat", 0},
      {"", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(NumeroArchivioBackup(c.name), c.number) << c.name;
}

// A backup folder used for two installations: the first one's archive is neither changed nor
// taken for the second one's backup, which gets its own archive naming its own installation.
TEST_F(BackupTest, ArchiveOfAnotherInstallationIsKeptAndThisOneGetsItsOwn) {
  MakeInstallation();
  ASSERT_TRUE(Run());
  const std::string before = ReadFile(archive());
  const auto other = dir / "Altra";
  WriteFile(other / "Tarvelonica.exe", "MZ");
  // The same files: only where they come from differs.
  std::filesystem::copy(root() / "allegatiobbligatori", other / "AllegatiObbligatori",
                        std::filesystem::copy_options::recursive);
  std::filesystem::copy(root() / "Presets", other / "Presets",
                        std::filesystem::copy_options::recursive);
  std::filesystem::copy(root() / "TABELLE", other / "Tabelle",
                        std::filesystem::copy_options::recursive);
  TEsitoBackup esito;
  ASSERT_TRUE(CreaBackup(other, backup_text(), app, &esito));
  EXPECT_TRUE(display.boxes.empty());
  EXPECT_EQ(ReadFile(archive()), before);
  EXPECT_EQ(esito.archivio, numbered(2));
  const auto reader = TLettoreArchivio::ApriFile(esito.archivio, esito.testo);
  ASSERT_FALSE(reader->Voci().empty());
  for (const TVoceArchivio& voce : reader->Voci()) {
    EXPECT_EQ(voce.commento, CommentoOrigine(std::filesystem::canonical(other))) << voce.nome;
  }
}

TEST_F(BackupTest, RunWithNothingNewLeavesTheArchiveAsItWas) {
  MakeInstallation();
  ASSERT_TRUE(Run());
  const std::string before = ReadFile(archive());
  TEsitoBackup esito;
  ASSERT_TRUE(Run(esito));
  EXPECT_EQ(ReadFile(archive()), before);
  EXPECT_EQ(esito.archivio, archive());
  EXPECT_TRUE(esito.riusato);
  EXPECT_FALSE(esito.numerato);
  EXPECT_TRUE(display.boxes.empty());
  EXPECT_EQ(BackupFolder(), std::set<std::string>{"TarvelonicaBackup1.1.0.qbz"});
}

// A retry that reaches the same installation another way (a link, another letter case) finds
// its own archive from the first try; so does one whose archive came from the previous release,
// which named the installation by the path text it was given.
TEST_F(BackupTest, RetryThroughAnotherPathTakesTheArchiveAsItsOwn) {
  MakeInstallation();
  // Wine cannot make links; there the letter case stands in for them.
  std::error_code no_links;
  std::filesystem::create_directory_symlink(root(), dir / "Collegamento", no_links);
  const Path other_way = no_links ? dir / "TARVELONICA" : dir / "Collegamento";
  const struct {
    const char* what;
    Path first;
    Path retry;
    bool needs_link;
  } cases[] = {
      {"through a link", installation(), dir / "Collegamento" / "", true},
      {"other letter case", installation(), dir / "TARVELONICA" / "", false},
      {"first through the link", dir / "Collegamento", installation(), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_link && no_links) continue;
    std::filesystem::remove_all(backup_dir());
    std::filesystem::create_directories(backup_dir());
    ASSERT_TRUE(CreaBackup(c.first, backup_text(), app));
    TEsitoBackup esito;
    ASSERT_TRUE(CreaBackup(c.retry, backup_text(), app, &esito)) << display.boxes.back().text;
    EXPECT_TRUE(esito.riusato);
    EXPECT_EQ(BackupFolder(), std::set<std::string>{"TarvelonicaBackup1.1.0.qbz"});
  }

  // An archive of the previous release: the installation named as the link's text.
  std::filesystem::remove_all(backup_dir());
  std::filesystem::create_directories(backup_dir());
  {
    const std::string origin = CommentoOrigine(other_way);
    TScrittoreArchivio writer(archive(), backup_text());
    for (const char* folder : {"Tabelle/", "AllegatiObbligatori/", "AllegatiObbligatori/Sub/",
                               "Presets/", "Presets/Vuota/"}) {
      writer.AggiungiCartella(folder, origin);
    }
    writer.AggiungiFile("AllegatiObbligatori/Sub/Apparecchiature1.dat",
                        root() / "allegatiobbligatori" / "Sub" / "Apparecchiature1.dat", origin);
    writer.AggiungiFile("Presets/DocRegister.ini", root() / "Presets" / "DocRegister.ini", origin);
    writer.AggiungiFile("Presets/logo.png", root() / "Presets" / "logo.png", origin);
    writer.AggiungiFile("Tabelle/Clienti.dat", root() / "TABELLE" / "Clienti.dat", origin);
    writer.AggiungiFile("Tabelle/Dichiarazioni.dat", root() / "TABELLE" / "Dichiarazioni.dat",
                        origin);
    writer.ImpostaCommento("Quenipor_1.0.1");
    writer.Chiudi();
  }
  TEsitoBackup esito;
  ASSERT_TRUE(Run(esito));
  EXPECT_TRUE(esito.riusato);
  EXPECT_EQ(esito.archivio, archive());
}

// Apart from the compressed bytes, the archive is the one libzip makes when it deflates every
// entry itself at level 9: entries in the same order, with the same names, times, flags,
// versions, CRCs, sizes and comments, and the same end record.
TEST_F(BackupTest, HeadersAreThoseOfALevel9Archive) {
  WriteFile(root() / "Tabelle" / "Clienti.dat", TableBytes("Rossi Mario", 3000));
  WriteFile(root() / "Tabelle" / "Vuoto.dat", "");
  WriteFile(root() / "AllegatiObbligatori" / "Sub" / "A.dat", test::Rumore(5000));
  WriteFile(root() / "Presets" / "DocRegister.ini", "[Documenti]\r\n");
  WriteFile(root() / "Presets" / "logo.png", test::Rumore(300));
  std::filesystem::create_directories(root() / "Presets" / "Vuota");
  SetModified(root() / "Tabelle" / "Clienti.dat");
  ASSERT_TRUE(Run());

  const std::filesystem::path reference = dir / "reference.zip";
  WriteLevel9Reference(archive(), root(), reference);

  const ZipLayout made = ReadLayout(ReadFile(archive()));
  const ZipLayout expected = ReadLayout(ReadFile(reference));
  ASSERT_EQ(made.records.size(), expected.records.size());
  EXPECT_EQ(made.records.size(), 10u);
  for (size_t i = 0; i < made.records.size(); ++i) {
    SCOPED_TRACE(made.records[i].name);
    EXPECT_EQ(made.records[i].local_header, expected.records[i].local_header);
    EXPECT_EQ(made.records[i].central_entry, expected.records[i].central_entry);
  }
  EXPECT_EQ(made.end_record, expected.end_record);
}

// The archive of an installation's table files is at most 1% larger than the one libzip
// makes deflating every entry itself at level 9.
TEST_F(BackupTest, TableFilesTakeAtMostOnePercentMoreThanAtLevel9) {
  demo::TParametriArchivio p;
  p.cartella = root();
  p.clienti = 2'000;
  p.dichiarazioni = 6'000;
  p.righe_documento = 1'000;
  p.righe_elenco = 40;
  p.con_record = false;
  demo::GeneraArchivio(p);
  ASSERT_TRUE(Run());
  const std::filesystem::path reference = dir / "reference.zip";
  WriteLevel9Reference(archive(), root(), reference);
  const double made = static_cast<double>(std::filesystem::file_size(archive()));
  const double level9 = static_cast<double>(std::filesystem::file_size(reference));
  EXPECT_LE(made, level9 * 1.01) << "+" << 100 * (made / level9 - 1) << "%";
}

// A table larger than the pieces the backup compresses apart is still one ordinary deflated
// entry, which other programs read whole.
TEST_F(BackupTest, LargeTableIsOneOrdinaryDeflatedEntry) {
  const std::string big = TableBytes("Dichiarazione", 300'000) + test::Rumore(100'000);
  WriteFile(root() / "Tabelle" / "Dichiarazioni.dat", big);
  ASSERT_TRUE(Run());
  const auto backup = TLettoreArchivio::ApriFile(archive(), "backup");
  ASSERT_EQ(backup->Voci().size(), 2u);
  std::string read;
  backup->Leggi(1, [&](const char* data, size_t n) { read.append(data, n); });
  EXPECT_TRUE(read == big);
  const ZipLayout layout = ReadLayout(ReadFile(archive()));
  EXPECT_LT(layout.records.at(1).compressed_size, big.size() / 4);
#ifndef _WIN32
  // Info-ZIP's unzip, as a user's own program would, checks every entry against its CRC.
  const std::string command = "unzip -tqq '" + archive().string() + "' > /dev/null 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0);
#endif
}

// Names a killed run leaves behind are the system's own, not data: the image of an interrupted
// table save, and backup archives with their temporaries in a backup folder inside a data
// folder. Anything that merely looks alike is data and is archived.
TEST_F(BackupTest, LeftoversOfAKilledRunAreNotTakenAsData) {
  const struct {
    const char* name;
    bool archived;
  } cases[] = {
      {"Clienti.dat.~0.tmp", false},
      {"Clienti.dat.~17.tmp", false},
      {"Clienti.DAT.~3.TMP", false},
      {"Clienti.dat", true},
      {"Nota.tmp", true},
      {"Clienti.dat.~x.tmp", true},
      {"Clienti.dat.~.tmp", true},
      {".~0.tmp", true},
      {"TarvelonicaBackup1.1.0.qbz", true},  // not in the backup folder: someone's file
  };
  for (const auto& c : cases) WriteFile(root() / "Tabelle" / c.name, "x");
  ASSERT_TRUE(Run());
  const Archive zip = ReadBack(archive());
  ASSERT_EQ(zip.test_result, "ok");
  for (const auto& c : cases) {
    EXPECT_EQ(zip.entries.count(std::string("Tabelle/") + c.name), c.archived ? 1u : 0u) << c.name;
  }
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
      {"disk full while writing", [](FaultyFs& fs) { fs.write_budget = 700; },
       "Impossibile scrivere l'archivio di backup"},
      {"table file cannot be opened again to be archived",
       [](FaultyFs& fs) {
         fs.open_once = [](const Path& p) { return p.filename() == "Nuovo.dat"; };
       },
       "Impossibile leggere il file"},
      {"table file fails while it is archived",
       [](FaultyFs& fs) {
         fs.read_once = [](const Path& p) { return p.filename() == "Nuovo.dat"; };
       },
       "Impossibile leggere il file"},
      {"archive reads back corrupted", [](FaultyFs& fs) { fs.corrupt_temporary_reads = true; },
       "non risulta integro"},
      {"archive cannot take its name", [](FaultyFs& fs) { fs.refuse_rename = true; },
       "Impossibile salvare l'archivio di backup"},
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
      WriteFile(inst / "Presets" / "Foto.png", test::Rumore(4000));
      const auto zip_path = out / "TarvelonicaBackup1.1.0.qbz";
      if (earlier_archive) {
        ASSERT_TRUE(CreaBackup(inst, TextFromPath(out), local_app));
      }
      const std::string before = earlier_archive ? ReadFile(zip_path) : "";
      // Something new, so that a new archive has to be written.
      WriteFile(inst / "Tabelle" / "Nuovo.dat", test::Rumore(20000));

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
      EXPECT_NE(boxes.boxes[0].text.find(c.message_part), std::string::npos) << boxes.boxes[0].text;
      std::set<std::string> left;
      for (const auto& e : std::filesystem::directory_iterator(out)) {
        left.insert(e.path().filename().string());
      }
      EXPECT_EQ(left, earlier_archive ? std::set<std::string>{"TarvelonicaBackup1.1.0.qbz"}
                                      : std::set<std::string>{});
      if (earlier_archive) {
        EXPECT_EQ(ReadFile(zip_path), before);
      }
    }
  }
}

// A byte that reaches the disk other than libzip handed it over is found by the read-back,
// which names the entry whose data it falls in, deflated or stored; nothing is left behind.
TEST_F(BackupTest, AByteChangedOnItsWayToDiskIsFoundNamingItsEntry) {
  MakeInstallation();
  // A sound archive of the same installation: the next ones have the same layout.
  ASSERT_TRUE(Run());
  const ZipLayout layout = ReadLayout(ReadFile(archive()));
  std::filesystem::remove(archive());
  for (const char* entry : {"Tabelle/Clienti.dat", "Presets/logo.png"}) {
    SCOPED_TRACE(entry);
    const auto record = std::find_if(layout.records.begin(), layout.records.end(),
                                     [&](const ZipRecord& r) { return r.name == entry; });
    ASSERT_NE(record, layout.records.end());
    FaultyFs faulty;
    faulty.flip_temporary_write_at =
        static_cast<int64_t>(record->data_offset + record->compressed_size / 2);
    display.boxes.clear();
    {
      ScopedFileSystem scoped(faulty);
      EXPECT_FALSE(Run());
    }
    ASSERT_EQ(display.boxes.size(), 1u);
    EXPECT_NE(display.boxes[0].text.find("non risulta integro: la voce '" + std::string(entry) +
                                         "' dell'archivio \xE8 danneggiata"),
              std::string::npos)
        << display.boxes[0].text;
    EXPECT_TRUE(BackupFolder().empty());
  }
}

TEST_F(BackupTest, UnreadableFileOnDiskFails) {
  MakeInstallation();
#ifdef _WIN32
  // What keeps a file from being read on Windows: a program holding it open without sharing
  // (Tarvelonica left running, say).
  const HANDLE exclusive = CreateFileW((root() / "TABELLE" / "Clienti.dat").c_str(), GENERIC_READ,
                                       0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(exclusive, INVALID_HANDLE_VALUE);
  struct Close {
    HANDLE h;
    ~Close() { CloseHandle(h); }
  } close{exclusive};
#else
  if (::geteuid() == 0) GTEST_SKIP() << "root reads any file; the FaultyFs case covers this";
  std::filesystem::permissions(root() / "TABELLE" / "Clienti.dat", std::filesystem::perms::none);
#endif
  EXPECT_FALSE(Run());
  ASSERT_EQ(display.boxes.size(), 1u);
  EXPECT_NE(display.boxes[0].text.find("Clienti.dat"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(archive()));
}

#ifndef _WIN32  // Wine makes neither links nor pipes
// Data folders that are themselves links, and links to files inside them, are archived as
// what they lead to.
TEST_F(BackupTest, LinkedDataFolderAndLinkedFilesAreArchived) {
  WriteFile(dir / "Altrove" / "Clienti.dat", "clienti");
  WriteFile(dir / "Fuori.dat", "fuori");
  std::filesystem::create_directories(root());
  std::filesystem::create_directory_symlink(dir / "Altrove", root() / "Tabelle");
  std::filesystem::create_symlink(dir / "Fuori.dat", dir / "Altrove" / "Collegato.dat");
  ASSERT_TRUE(Run());
  const Archive zip = ReadBack(archive());
  ASSERT_EQ(zip.test_result, "ok");
  EXPECT_EQ(zip.entries.at("Tabelle/Clienti.dat").bytes, "clienti");
  EXPECT_EQ(zip.entries.at("Tabelle/Collegato.dat").bytes, "fuori");
}
#endif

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

// Something else already named like the archive's temporary file is said for what it is, and
// left where it is: it is not the backup's own to write over or to remove.
TEST_F(BackupTest, StrayEntryNamedLikeTheTemporaryArchiveIsNamedAndLeftAlone) {
  const auto temporary = backup_dir() / "TarvelonicaBackup1.1.0.qbz.tmp";
  const struct {
    const char* what;
    std::function<void()> make;
    const char* phrase;
  } cases[] = {
      {"folder", [&] { std::filesystem::create_directories(temporary / "dentro"); },
       "\xE8 una cartella; rimuoverla"},
#ifndef _WIN32  // Wine makes neither links nor pipes
      {"link to a file elsewhere",
       [&] {
         WriteFile(dir / "Altrove.txt", "someone's file");
         std::filesystem::create_symlink(dir / "Altrove.txt", temporary);
       },
       "\xE8 un collegamento; rimuoverlo"},
      {"dangling link", [&] { std::filesystem::create_symlink(dir / "Nessuno", temporary); },
       "\xE8 un collegamento; rimuoverlo"},
      {"pipe", [&] { ASSERT_EQ(::mkfifo(temporary.c_str(), 0600), 0); },
       "\xE8 una pipe o un dispositivo; rimuoverlo"},
#endif
  };
  MakeInstallation();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    display.boxes.clear();
    c.make();
    TEsitoBackup esito;
    EXPECT_FALSE(Run(esito));
    ASSERT_EQ(display.boxes.size(), 1u);
    const std::string& text = display.boxes[0].text;
    EXPECT_NE(
        text.find("'" + backup_text() + kSep + "TarvelonicaBackup1.1.0.qbz.tmp' esiste gi\xE0 ed " +
                  c.phrase + " e riprovare."),
        std::string::npos)
        << text;
    EXPECT_EQ(text.find("disco pieno"), std::string::npos) << text;
    // The reason is handed back for the run's summary, as the box said it.
    EXPECT_EQ(esito.errore, text);
    EXPECT_TRUE(esito.archivio.empty());
    EXPECT_EQ(BackupFolder(), std::set<std::string>{"TarvelonicaBackup1.1.0.qbz.tmp"});
    EXPECT_NE(std::filesystem::symlink_status(temporary).type(),
              std::filesystem::file_type::regular);
    std::filesystem::remove_all(temporary);
  }
  // Removed, the backup goes through; a leftover file of a killed run is simply written over.
  WriteFile(temporary, "leftover of a killed run");
  TEsitoBackup esito;
  EXPECT_TRUE(Run(esito));
  EXPECT_TRUE(esito.errore.empty());
  EXPECT_EQ(BackupFolder(), std::set<std::string>{"TarvelonicaBackup1.1.0.qbz"});
}

TEST_F(BackupTest, BackupFolderInsideADataFolderDoesNotArchiveItself) {
  MakeInstallation();
  const auto inside = root() / "TABELLE";
  ASSERT_TRUE(CreaBackup(installation(), TextFromPath(inside), app));
  WriteFile(root() / "TABELLE" / "Nuovo.dat", "n");
  TEsitoBackup second;
  ASSERT_TRUE(CreaBackup(installation(), TextFromPath(inside), app, &second));
  EXPECT_EQ(second.archivio, inside / "TarvelonicaBackup1.1.0 (2).qbz");
  const Archive zip = ReadBack(second.archivio);
  ASSERT_EQ(zip.test_result, "ok");
  EXPECT_EQ(zip.entries.count("Tabelle/TarvelonicaBackup1.1.0.qbz"), 0u);
  EXPECT_EQ(zip.entries.count("Tabelle/TarvelonicaBackup1.1.0 (2).qbz"), 0u);
  EXPECT_EQ(zip.entries.count("Tabelle/TarvelonicaBackup1.1.0 (2).qbz.tmp"), 0u);
  EXPECT_EQ(zip.entries.count("Tabelle/Nuovo.dat"), 1u);
  // The archives beside the tables are not the installation's files either.
  TEsitoBackup third;
  ASSERT_TRUE(CreaBackup(installation(), TextFromPath(inside), app, &third));
  EXPECT_TRUE(third.riusato);
  EXPECT_EQ(third.archivio, second.archivio);
}

// ---------------------------------------------------------------------------------------
// The phase as the driver runs it.

class FakeView final : public TVistaConversione {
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
  const Archive zip = ReadBack(archive());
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
            "Si \xE8 verificato un errore in fase di creazione del backup.\n\nNessun file "
            "dell'archivio \xE8 stato modificato.");
  EXPECT_EQ(view.states.back(), "Errore nella conversione.");
  EXPECT_TRUE(std::filesystem::exists(root() / "Tabelle" / "AllegatoH_A.dat"));
  EXPECT_FALSE(std::filesystem::exists(root() / "Tabelle" / "AllegatoH.dat"));
  EXPECT_FALSE(std::filesystem::exists(root() / "Versione1.1.0.ver"));
}

#ifndef _WIN32
// A named pipe would block the backup (and the run) for good: it is refused by name, and the
// run stops before any table is touched and before any archive is written.
TEST_F(BackupTest, PipeInADataFolderFailsTheRunByNameWithNothingChanged) {
  WriteFile(root() / "Tabelle" / "AllegatoH_A.dat", TableBytes("H", 10));  // renamed next
  std::filesystem::create_directories(root() / "Presets" / "Sub");
  const auto pipe = root() / "Presets" / "Sub" / "coda";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  FakeView view(backup_text());
  new TDcArchivi(&app);
  new TDcDocumentiGas(&app);
  TConversione conversione(app, installation(), view);
  conversione.BtnConvertiClick();

  ASSERT_EQ(display.boxes.size(), 2u);
  EXPECT_EQ(display.boxes[0].caption, "Errore backup");
  EXPECT_NE(display.boxes[0].text.find(TextFromPath(pipe)), std::string::npos)
      << display.boxes[0].text;
  EXPECT_NE(display.boxes[0].text.find("n\xE9 un file n\xE9 una cartella"), std::string::npos)
      << display.boxes[0].text;
  EXPECT_EQ(display.boxes[1].text,
            "Si \xE8 verificato un errore in fase di creazione del backup.\n\nNessun file "
            "dell'archivio \xE8 stato modificato.");
  EXPECT_TRUE(std::filesystem::is_empty(backup_dir()));
  EXPECT_TRUE(std::filesystem::exists(root() / "Tabelle" / "AllegatoH_A.dat"));
  EXPECT_FALSE(std::filesystem::exists(root() / "Tabelle" / "AllegatoH.dat"));
  EXPECT_TRUE(conversione.Riepilogo().archivio_backup.empty());
}
#endif

// The phase tells the driver which archive holds the backup; a numbered one, which the user
// does not expect, is also named in the status line.
TEST_F(BackupTest, PhaseNamesANumberedArchiveInTheStatusLine) {
  MakeInstallation();
  FakeView view(backup_text());
  TConversione conversione(app, installation(), view);
  ASSERT_TRUE(conversione.CreaBackup());
  EXPECT_EQ(conversione.Riepilogo().archivio_backup, archive());
  EXPECT_TRUE(view.states.empty());

  WriteFile(root() / "TABELLE" / "Clienti.dat", TableBytes("Nuovo cliente", 201));
  ASSERT_TRUE(conversione.CreaBackup());
  EXPECT_EQ(conversione.Riepilogo().archivio_backup, numbered(2));
  EXPECT_EQ(view.states, std::vector<std::string>{"Backup creato in '" + backup_text() + kSep +
                                                  "TarvelonicaBackup1.1.0 (2).qbz'."});
}

}  // namespace
}  // namespace qp
