#include "migration/Backup.h"

#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <map>
#include <memory>
#include <vector>

#include "platform/Component.h"
#include "platform/Text.h"
#include "platform/Exceptions.h"
#include "platform/WindowsNames.h"

// libzip writes the archive; it is fed through sources that read and write via the platform
// FileSystem, so names resolve ignoring case as on Windows and a failing file system (a
// locked file, a full disk) reaches the backup exactly as it would in the field. libzip only
// ever sees bytes, never a path.

namespace qp {

namespace {

constexpr const char* kCartelleBackup[] = {"Tabelle", "AllegatiObbligatori", "Presets"};
// Suffixes of files that are already compressed: stored as they are.
constexpr const char* kSuffissiMemorizzati[] = {"gif", "png", "z",   "zip", "zoo", "arc",
                                                "lzh", "arj", "taz", "tgz", "lha"};
constexpr char kVersioneProgramma[] = "1.0.1";
constexpr char kDidascaliaErrore[] = "Errore backup";
constexpr zip_uint16_t kLivelloCompressione = 9;
// Deeper than any real installation; stops a folder link that points at its own parent.
constexpr int kProfonditaMassima = 64;

// One thing to archive: a folder (name ending in "/") or a file.
struct VoceBackup {
  std::string nome;  // relative to the installation folder, "/"-separated, UTF-8
  Path percorso;     // where it is on disk
  bool cartella = false;
};

// The archive's path as text: the folder as typed, a separator, the name.
std::string TestoArchivio(const std::string& backup_dir_text) {
  return backup_dir_text + static_cast<char>(Path::preferred_separator) + kNomeArchivioBackup;
}

std::string Virgolettato(const std::string& text) { return "'" + text + "'"; }

std::string NomeInMessaggio(const std::string& utf8_entry) { return Utf8ToCp1252(utf8_entry); }

// The first failure met inside libzip's callbacks, in words for the user.
struct Esito {
  std::string errore;
  void Registra(std::string messaggio) {
    if (errore.empty()) errore = std::move(messaggio);
  }
};

// ---------------------------------------------------------------------------------------
// Listing

// Two spellings of one file as Windows tells names apart (letter case, trailing dots and
// blanks): on Windows the file layer leaves a name as the caller spelled it, so the archive
// named after the typed folder and the same file listed from the disk may differ in case.
bool StessoPercorso(const Path& a, const Path& b) {
  const Path na = a.lexically_normal();
  const Path nb = b.lexically_normal();
  return std::equal(na.begin(), na.end(), nb.begin(), nb.end(), [](const Path& x, const Path& y) {
    return WindowsNameKey(Utf8FromPath(x)) == WindowsNameKey(Utf8FromPath(y));
  });
}

void ElencaCartella(FileSystem& fs, const Path& folder, const std::string& prefisso, int profondita,
                    const std::vector<Path>& da_escludere, std::vector<VoceBackup>& out) {
  if (profondita > kProfonditaMassima) {
    throw EInOutError("La cartella " + Virgolettato(TextFromPath(folder)) +
                      " contiene troppi livelli di sottocartelle.");
  }
  std::vector<DirEntry> entries;
  if (!fs.ReadDirectory(folder, entries)) {
    throw EInOutError("Impossibile leggere la cartella " + Virgolettato(TextFromPath(folder)) +
                      ".");
  }
  std::sort(entries.begin(), entries.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  for (const auto& entry : entries) {
    const Path percorso = folder / PathFromUtf8(entry.name);
    const std::string nome = prefisso + entry.name;  // ZIP entry names are UTF-8 too
    if (entry.is_directory()) {
      out.push_back({nome + "/", percorso, true});
      ElencaCartella(fs, percorso, nome + "/", profondita + 1, da_escludere, out);
      continue;
    }
    // A backup folder chosen inside a data folder must not archive the archive itself.
    const bool escluso = std::any_of(da_escludere.begin(), da_escludere.end(),
                                     [&](const Path& p) { return StessoPercorso(p, percorso); });
    if (!escluso) out.push_back({nome, percorso, false});
  }
}

// Everything below the data folders, each folder before its content, in name order. The
// folders themselves are named as the system spells them ("Tabelle/"), whatever letter case
// they have on disk; names below them are kept as the file system spells them.
std::vector<VoceBackup> ElencaVoci(FileSystem& fs, const Path& installation_folder,
                                   const std::vector<Path>& da_escludere) {
  std::vector<VoceBackup> voci;
  for (const char* cartella : kCartelleBackup) {
    const Path percorso = fs.Resolve(installation_folder / cartella);
    if (!fs.DirectoryExists(percorso)) continue;  // an installation without "Presets" is fine
    const std::string nome = std::string(cartella) + "/";
    voci.push_back({nome, percorso, true});
    ElencaCartella(fs, percorso, nome, 1, da_escludere, voci);
  }
  return voci;
}

bool DaMemorizzare(const std::string& nome) {
  const size_t slash = nome.rfind('/');
  const size_t dot = nome.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
  const std::string suffisso = nome.substr(dot + 1);
  return std::any_of(std::begin(kSuffissiMemorizzati), std::end(kSuffissiMemorizzati),
                     [&](const char* s) { return SameText(suffisso, s); });
}

// ---------------------------------------------------------------------------------------
// libzip sources over the platform FileSystem

zip_int64_t Fallito(zip_error_t& error, int zip_code) {
  zip_error_set(&error, zip_code, 0);
  return -1;
}

zip_int64_t NuovaPosizione(FileHandle& handle, void* data, zip_uint64_t len, zip_error_t& error) {
  const int64_t corrente = handle.Seek(0, SeekOrigin::Current);
  const int64_t dimensione = handle.Size();
  if (corrente < 0 || dimensione < 0) return Fallito(error, ZIP_ER_SEEK);
  const zip_int64_t nuova = zip_source_seek_compute_offset(
      static_cast<zip_uint64_t>(corrente), static_cast<zip_uint64_t>(dimensione), data, len, &error);
  if (nuova < 0) return -1;
  if (handle.Seek(nuova, SeekOrigin::Begin) != nuova) return Fallito(error, ZIP_ER_SEEK);
  return 0;
}

// A file to be added: read through the FileSystem when libzip writes the archive.
struct SorgenteFile {
  SorgenteFile(FileSystem& fs, Path path, Esito& esito)
      : fs(&fs), path(std::move(path)), esito(&esito) {
    zip_error_init(&error);
  }
  ~SorgenteFile() { zip_error_fini(&error); }
  SorgenteFile(const SorgenteFile&) = delete;
  SorgenteFile& operator=(const SorgenteFile&) = delete;

  zip_int64_t NonLeggibile(int zip_code) {
    esito->Registra("Impossibile leggere il file " + Virgolettato(TextFromPath(path)) + ".");
    return Fallito(error, zip_code);
  }

  FileSystem* fs;
  Path path;
  Esito* esito;
  std::unique_ptr<FileHandle> handle;
  zip_error_t error;
};

zip_int64_t ComandoFile(SorgenteFile& s, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  switch (cmd) {
    case ZIP_SOURCE_OPEN:
      s.handle = s.fs->Open(s.path, FileMode::OpenRead);
      return s.handle ? 0 : s.NonLeggibile(ZIP_ER_OPEN);
    case ZIP_SOURCE_READ: {
      const int64_t n = s.handle->Read(data, static_cast<int64_t>(len));
      return n >= 0 ? n : s.NonLeggibile(ZIP_ER_READ);
    }
    case ZIP_SOURCE_CLOSE:
      s.handle.reset();
      return 0;
    case ZIP_SOURCE_STAT: {
      auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, len, &s.error);
      if (st == nullptr) return -1;
      const auto handle = s.fs->Open(s.path, FileMode::OpenRead);
      const int64_t size = handle ? handle->Size() : -1;
      if (size < 0) return s.NonLeggibile(ZIP_ER_OPEN);
      st->size = static_cast<zip_uint64_t>(size);
      st->valid |= ZIP_STAT_SIZE;
      std::time_t modificato = 0;
      if (CurrentFileSystem().ModifiedTime(s.path, modificato)) {  // else libzip stamps the time of the backup
        st->mtime = modificato;
        st->valid |= ZIP_STAT_MTIME;
      }
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_SEEK:
      return NuovaPosizione(*s.handle, data, len, s.error) == 0 ? 0 : s.NonLeggibile(ZIP_ER_SEEK);
    case ZIP_SOURCE_TELL: {
      const int64_t pos = s.handle->Seek(0, SeekOrigin::Current);
      return pos >= 0 ? pos : s.NonLeggibile(ZIP_ER_TELL);
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&s.error, data, len);
    case ZIP_SOURCE_FREE:
      s.handle.reset();  // the object itself belongs to the backup run
      return 0;
    case ZIP_SOURCE_SUPPORTS:
      return ZIP_SOURCE_SUPPORTS_SEEKABLE;
    default:
      return Fallito(s.error, ZIP_ER_OPNOTSUPP);
  }
}

zip_int64_t CallbackFile(void* userdata, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  auto& s = *static_cast<SorgenteFile*>(userdata);
  try {
    return ComandoFile(s, data, len, cmd);
  } catch (...) {  // nothing may unwind through libzip
    return Fallito(s.error, ZIP_ER_INTERNAL);
  }
}

// The archive: libzip reads the existing archive (if any) from `leggi` and writes the new
// one to `scrivi`, a temporary file beside it. Committing only closes the temporary file;
// replacing the real archive is left to the caller, after it has checked the result. A
// source without `scrivi` is read only.
struct SorgenteArchivio {
  SorgenteArchivio(FileSystem& fs, Path leggi, bool esiste, Path scrivi, std::string testo,
                   Esito& esito)
      : fs(&fs),
        leggi(std::move(leggi)),
        esiste(esiste),
        scrivi(std::move(scrivi)),
        testo(std::move(testo)),
        esito(&esito) {
    zip_error_init(&error);
  }
  ~SorgenteArchivio() { zip_error_fini(&error); }
  SorgenteArchivio(const SorgenteArchivio&) = delete;
  SorgenteArchivio& operator=(const SorgenteArchivio&) = delete;

  zip_int64_t NonLeggibile(int zip_code) {
    esito->Registra("Impossibile leggere l'archivio di backup " + Virgolettato(testo) + ".");
    return Fallito(error, zip_code);
  }
  zip_int64_t NonScrivibile(int zip_code) {
    esito->Registra("Impossibile scrivere l'archivio di backup " + Virgolettato(testo) +
                    ": cartella non scrivibile o disco pieno.");
    return Fallito(error, zip_code);
  }

  FileSystem* fs;
  Path leggi;
  bool esiste;
  Path scrivi;
  std::string testo;  // the archive's path as the user will read it
  Esito* esito;
  std::unique_ptr<FileHandle> in;
  std::unique_ptr<FileHandle> out;
  bool scritto = false;  // a new archive was committed to `scrivi`
  bool rimosso = false;  // libzip found nothing to keep: no archive at all
  zip_error_t error;
};

zip_int64_t ComandoArchivio(SorgenteArchivio& s, void* data, zip_uint64_t len,
                            zip_source_cmd_t cmd) {
  switch (cmd) {
    case ZIP_SOURCE_OPEN:
      s.in = s.fs->Open(s.leggi, FileMode::OpenRead);
      return s.in ? 0 : s.NonLeggibile(ZIP_ER_OPEN);
    case ZIP_SOURCE_READ: {
      const int64_t n = s.in->Read(data, static_cast<int64_t>(len));
      return n >= 0 ? n : s.NonLeggibile(ZIP_ER_READ);
    }
    case ZIP_SOURCE_CLOSE:
      s.in.reset();
      return 0;
    case ZIP_SOURCE_STAT: {
      auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, len, &s.error);
      if (st == nullptr) return -1;
      if (!s.esiste) {
        // How libzip learns that the archive is to be created.
        zip_error_set(&s.error, ZIP_ER_READ, ENOENT);
        return -1;
      }
      const auto handle = s.fs->Open(s.leggi, FileMode::OpenRead);
      const int64_t size = handle ? handle->Size() : -1;
      if (size < 0) return s.NonLeggibile(ZIP_ER_OPEN);
      st->size = static_cast<zip_uint64_t>(size);
      st->valid |= ZIP_STAT_SIZE;
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_SEEK:
      return NuovaPosizione(*s.in, data, len, s.error) == 0 ? 0 : s.NonLeggibile(ZIP_ER_SEEK);
    case ZIP_SOURCE_TELL: {
      const int64_t pos = s.in->Seek(0, SeekOrigin::Current);
      return pos >= 0 ? pos : s.NonLeggibile(ZIP_ER_TELL);
    }
    case ZIP_SOURCE_BEGIN_WRITE:
      s.out = s.fs->Open(s.scrivi, FileMode::Create);
      return s.out ? 0 : s.NonScrivibile(ZIP_ER_OPEN);
    case ZIP_SOURCE_WRITE: {
      const int64_t n = s.out->Write(data, static_cast<int64_t>(len));
      return n == static_cast<int64_t>(len) ? n : s.NonScrivibile(ZIP_ER_WRITE);
    }
    case ZIP_SOURCE_SEEK_WRITE:
      return NuovaPosizione(*s.out, data, len, s.error) == 0 ? 0 : s.NonScrivibile(ZIP_ER_SEEK);
    case ZIP_SOURCE_TELL_WRITE: {
      const int64_t pos = s.out->Seek(0, SeekOrigin::Current);
      return pos >= 0 ? pos : s.NonScrivibile(ZIP_ER_TELL);
    }
    case ZIP_SOURCE_COMMIT_WRITE:
      // The bytes must be on the device before the archive can replace a good one.
      if (!s.out->Sync()) return s.NonScrivibile(ZIP_ER_WRITE);
      s.out.reset();
      s.scritto = true;
      return 0;
    case ZIP_SOURCE_ROLLBACK_WRITE:
      s.out.reset();
      s.fs->RemoveFile(s.scrivi);
      return 0;
    case ZIP_SOURCE_REMOVE:
      // libzip removes an archive left without entries; the old file stays untouched.
      s.rimosso = true;
      return 0;
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&s.error, data, len);
    case ZIP_SOURCE_FREE:
      s.in.reset();
      s.out.reset();
      return 0;
    case ZIP_SOURCE_SUPPORTS:
      return s.scrivi.empty() ? ZIP_SOURCE_SUPPORTS_SEEKABLE : ZIP_SOURCE_SUPPORTS_WRITABLE;
    default:
      return Fallito(s.error, ZIP_ER_OPNOTSUPP);
  }
}

zip_int64_t CallbackArchivio(void* userdata, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  auto& s = *static_cast<SorgenteArchivio*>(userdata);
  try {
    return ComandoArchivio(s, data, len, cmd);
  } catch (...) {
    return Fallito(s.error, ZIP_ER_INTERNAL);
  }
}

struct ZipDiscard {
  void operator()(zip_t* za) const { zip_discard(za); }
};
using ZipPtr = std::unique_ptr<zip_t, ZipDiscard>;

struct ZipErrore {
  ZipErrore() { zip_error_init(&error); }
  ~ZipErrore() { zip_error_fini(&error); }
  ZipErrore(const ZipErrore&) = delete;
  ZipErrore& operator=(const ZipErrore&) = delete;
  std::string Testo() { return zip_error_strerror(&error); }
  zip_error_t error;
};

// Opens the archive behind `sorgente`; nullptr with `errore` set when libzip refuses it.
ZipPtr ApriArchivio(SorgenteArchivio& sorgente, int flags, ZipErrore& errore) {
  zip_source_t* src = zip_source_function_create(CallbackArchivio, &sorgente, &errore.error);
  if (src == nullptr) return nullptr;
  zip_t* za = zip_open_from_source(src, flags, &errore.error);
  if (za == nullptr) zip_source_free(src);  // only an opened archive owns its source
  return ZipPtr(za);
}

// ---------------------------------------------------------------------------------------
// Verification

struct Impronta {
  uint64_t size = 0;
  uint32_t crc = 0;
};

uLong Crc(uLong crc, const char* data, int64_t n) {
  // zlib's crc32 takes at most uInt bytes at a time; the buffers here are far smaller.
  return crc32(crc, reinterpret_cast<const Bytef*>(data), static_cast<uInt>(n));
}

// Size and CRC-32 of a file on disk, read through the FileSystem.
bool ImprontaFile(FileSystem& fs, const Path& path, Impronta& impronta) {
  const auto handle = fs.Open(path, FileMode::OpenRead);
  if (!handle) return false;
  std::vector<char> buffer(1 << 16);
  uLong crc = crc32(0L, Z_NULL, 0);
  uint64_t size = 0;
  for (;;) {
    const int64_t n = handle->Read(buffer.data(), static_cast<int64_t>(buffer.size()));
    if (n < 0) return false;
    if (n == 0) break;
    crc = Crc(crc, buffer.data(), n);
    size += static_cast<uint64_t>(n);
  }
  impronta = {size, static_cast<uint32_t>(crc)};
  return true;
}

// Reads every entry of the archive at `path` back, recomputing its CRC, and checks that
// `aggiunte` are there with the size and CRC of their files on disk and that all `attese`
// are there at all. Throws with the first problem found.
void VerificaArchivio(FileSystem& fs, const Path& path, const std::string& testo,
                      const std::string& commento, const std::vector<VoceBackup>& attese,
                      const std::vector<VoceBackup>& aggiunte) {
  const std::string non_integro = "Il backup " + Virgolettato(testo) + " non risulta integro: ";
  Esito esito;
  SorgenteArchivio sorgente(fs, path, true, Path(), testo, esito);
  ZipErrore errore;
  const ZipPtr zip = ApriArchivio(sorgente, ZIP_RDONLY | ZIP_CHECKCONS, errore);
  if (!zip) {
    throw EInOutError(non_integro + "l'archivio non si riapre (" + errore.Testo() + ").");
  }
  zip_t* za = zip.get();

  int commento_len = 0;
  const char* letto = zip_get_archive_comment(za, &commento_len, ZIP_FL_ENC_RAW);
  if (letto == nullptr || std::string(letto, static_cast<size_t>(commento_len)) != commento) {
    throw EInOutError(non_integro + "il commento dell'archivio non \xE8 quello atteso.");
  }

  std::map<std::string, Impronta> contenuto;
  std::vector<char> buffer(1 << 16);
  const zip_int64_t n = zip_get_num_entries(za, 0);
  for (zip_int64_t i = 0; i < n; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st) < 0 || st.name == nullptr) {
      throw EInOutError(non_integro + "una voce dell'archivio non si legge.");
    }
    const std::string nome = st.name;
    const std::string voce_illeggibile =
        non_integro + "la voce " + Virgolettato(NomeInMessaggio(nome)) + " non si legge.";
    zip_file_t* file = zip_fopen_index(za, static_cast<zip_uint64_t>(i), 0);
    if (file == nullptr) throw EInOutError(voce_illeggibile);
    uLong crc = crc32(0L, Z_NULL, 0);
    uint64_t size = 0;
    zip_int64_t letti = 0;
    while ((letti = zip_fread(file, buffer.data(), buffer.size())) > 0) {
      crc = Crc(crc, buffer.data(), letti);
      size += static_cast<uint64_t>(letti);
    }
    zip_fclose(file);
    if (letti < 0 || (st.valid & ZIP_STAT_CRC) == 0 || st.crc != crc ||
        (st.valid & ZIP_STAT_SIZE) == 0 || st.size != size) {
      throw EInOutError(voce_illeggibile);
    }
    contenuto[nome] = {size, static_cast<uint32_t>(crc)};
  }

  for (const auto& voce : attese) {
    if (contenuto.count(voce.nome) == 0) {
      throw EInOutError(non_integro + "manca la voce " +
                        Virgolettato(NomeInMessaggio(voce.nome)) + ".");
    }
  }
  for (const auto& voce : aggiunte) {
    if (voce.cartella) continue;
    Impronta su_disco;
    if (!ImprontaFile(fs, voce.percorso, su_disco)) {
      throw EInOutError("Impossibile leggere il file " +
                        Virgolettato(TextFromPath(voce.percorso)) + ".");
    }
    const Impronta& salvata = contenuto.at(voce.nome);
    if (salvata.size != su_disco.size || salvata.crc != su_disco.crc) {
      throw EInOutError(non_integro + "la voce " + Virgolettato(NomeInMessaggio(voce.nome)) +
                        " non corrisponde al file su disco.");
    }
  }
}

// ---------------------------------------------------------------------------------------

void EseguiBackup(const Path& installation_folder, const std::string& backup_dir_text,
                  const TApplication& app) {
  FileSystem& fs = CurrentFileSystem();
  const std::string testo = TestoArchivio(backup_dir_text);
  const Path archivio = fs.Resolve(PathFromText(testo));
  Path temporaneo = archivio;
  temporaneo += ".tmp";
  const std::string commento = CommentoBackup(app);

  const std::vector<VoceBackup> voci =
      ElencaVoci(fs, installation_folder, {archivio, temporaneo});
  const bool esiste = fs.FileExists(archivio);

  Esito esito;
  // The sources outlive the archive object, which calls back into them until it is gone.
  SorgenteArchivio sorgente(fs, archivio, esiste, temporaneo, testo, esito);
  std::deque<SorgenteFile> sorgenti_file;
  std::vector<VoceBackup> aggiunte;
  {
    ZipErrore errore;
    ZipPtr zip = ApriArchivio(sorgente, esiste ? ZIP_CHECKCONS : ZIP_CREATE | ZIP_TRUNCATE, errore);
    if (!zip) {
      throw EInOutError(
          esiste ? "L'archivio di backup " + Virgolettato(testo) +
                       " esistente non \xE8 leggibile (" + errore.Testo() + ")."
                 : "Impossibile creare l'archivio di backup " + Virgolettato(testo) + " (" +
                       errore.Testo() + ").");
    }
    zip_t* za = zip.get();
    const auto errore_zip = [&] {
      return EInOutError("Impossibile preparare l'archivio di backup " + Virgolettato(testo) +
                         " (" + std::string(zip_strerror(za)) + ").");
    };
    // Every entry names, in its comment, the installation it was taken from. The entries an
    // archive already holds are kept, so an archive of another installation (a backup folder
    // used for several) would pass off that installation's files as this one's backup.
    const std::u8string cartella_u8 =
        std::filesystem::absolute(fs.Resolve(installation_folder)).lexically_normal().u8string();
    const std::string origine =
        "Installazione: " + std::string(cartella_u8.begin(), cartella_u8.end());
    const zip_int64_t gia_presenti = zip_get_num_entries(za, 0);
    for (zip_int64_t i = 0; i < gia_presenti; ++i) {
      zip_uint32_t lunghezza = 0;
      const char* c = zip_file_get_comment(za, static_cast<zip_uint64_t>(i), &lunghezza,
                                           ZIP_FL_ENC_RAW);
      if (c == nullptr || std::string(c, lunghezza) != origine) {
        throw EInOutError("L'archivio di backup " + Virgolettato(testo) +
                          " contiene file di un'altra installazione: scegliere un'altra cartella "
                          "per il backup.");
      }
    }
    const auto segna_origine = [&](zip_int64_t index) {
      if (zip_file_set_comment(za, static_cast<zip_uint64_t>(index), origine.data(),
                               static_cast<zip_uint16_t>(origine.size()), ZIP_FL_ENC_UTF_8) < 0) {
        throw errore_zip();
      }
    };

    for (const auto& voce : voci) {
      // An entry kept from an earlier run holds the file as it was before anything was
      // converted; a later version of the file must not replace it.
      if (zip_name_locate(za, voce.nome.c_str(), 0) >= 0) continue;
      if (voce.cartella) {
        const zip_int64_t index = zip_dir_add(za, voce.nome.c_str(), ZIP_FL_ENC_UTF_8);
        if (index < 0) throw errore_zip();
        segna_origine(index);
      } else {
        auto& s = sorgenti_file.emplace_back(fs, voce.percorso, esito);
        zip_source_t* src = zip_source_function(za, CallbackFile, &s);
        if (src == nullptr) throw errore_zip();
        const zip_int64_t index = zip_file_add(za, voce.nome.c_str(), src, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
          zip_source_free(src);
          throw errore_zip();
        }
        segna_origine(index);
        const bool memorizza = DaMemorizzare(voce.nome);
        if (zip_set_file_compression(za, static_cast<zip_uint64_t>(index),
                                     memorizza ? ZIP_CM_STORE : ZIP_CM_DEFLATE,
                                     memorizza ? 0 : kLivelloCompressione) < 0) {
          throw errore_zip();
        }
      }
      aggiunte.push_back(voce);
    }

    if (zip_set_archive_comment(za, commento.data(), static_cast<zip_uint16_t>(commento.size())) <
        0) {
      throw errore_zip();
    }
    if (zip_close(za) < 0) {
      const std::string dettaglio = zip_strerror(za);
      fs.RemoveFile(temporaneo);
      throw EInOutError(!esito.errore.empty()
                            ? esito.errore
                            : "Impossibile scrivere l'archivio di backup " + Virgolettato(testo) +
                                  " (" + dettaglio + ").");
    }
    zip.release();  // closed
  }

  if (sorgente.rimosso) return;  // nothing to back up and no earlier archive to keep
  if (!sorgente.scritto) {
    // Nothing new to add: the earlier archive stays as it is, but it must still be sound.
    VerificaArchivio(fs, archivio, testo, commento, voci, {});
    return;
  }
  try {
    VerificaArchivio(fs, temporaneo, testo, commento, voci, aggiunte);
  } catch (...) {
    fs.RemoveFile(temporaneo);
    throw;
  }
  if (!fs.RenameReplace(temporaneo, archivio)) {
    fs.RemoveFile(temporaneo);
    throw EInOutError("Impossibile sostituire l'archivio di backup " + Virgolettato(testo) + ".");
  }
}

}  // namespace

Path PercorsoArchivioBackup(const std::string& backup_dir_text) {
  return PathFromText(TestoArchivio(backup_dir_text));
}

std::string CommentoBackup(const TApplication& app) {
  return app.Title() + "_" + kVersioneProgramma;
}

bool CreaBackup(const Path& installation_folder, const std::string& backup_dir_text,
                TApplication& app) {
  try {
    EseguiBackup(installation_folder, backup_dir_text, app);
    return true;
  } catch (const Exception& e) {
    app.MessageBox(e.Message(), kDidascaliaErrore);
  } catch (const std::exception& e) {
    app.MessageBox("Errore imprevisto durante il backup: " + std::string(e.what()),
                   kDidascaliaErrore);
  }
  return false;
}

}  // namespace qp
