#include "migration/BackupArchive.h"

#include <libdeflate.h>
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include "migration/CompressoreParallelo.h"
#include "platform/Exceptions.h"
#include "platform/Text.h"
#include "platform/WindowsNames.h"

namespace qp {

namespace {

constexpr char kPrefissoCommento[] = "Quenipor_";
constexpr char kPrefissoOrigine[] = "Installazione: ";
// Suffixes of files that are already compressed: stored as they are.
constexpr const char* kSuffissiMemorizzati[] = {"gif", "png", "z",   "zip", "zoo", "arc",
                                                "lzh", "arj", "taz", "tgz", "lha"};
// What the entries of deflated files say of their compression, as a level-9 deflate marks
// them: version 2.0 needed to extract, and the deflate option bits (1 and 2) at "maximum".
constexpr zip_uint16_t kVersioneDeflate = 20;
constexpr zip_uint16_t kBitOpzioniDeflate = 0x0006;
constexpr zip_uint16_t kOpzioneDeflateMassima = 0x0002;
constexpr std::string_view kRadiceNome = "TarvelonicaBackup1.1.0";
constexpr std::string_view kSuffissoNome = ".qbz";

std::string Virgolettato(const std::string& testo) { return "'" + testo + "'"; }

// The first failure met inside libzip's callbacks, in words for the user.
struct Esito {
  std::string errore;
  void Registra(std::string messaggio) {
    if (errore.empty()) errore = std::move(messaggio);
  }
};

uint32_t Crc(uint32_t crc, const char* data, size_t n) { return libdeflate_crc32(crc, data, n); }

// ---------------------------------------------------------------------------------------
// libzip sources over the platform file layer

zip_int64_t Fallito(zip_error_t& error, int zip_code) {
  zip_error_set(&error, zip_code, 0);
  return -1;
}

zip_int64_t NuovaPosizione(FileHandle& handle, void* data, zip_uint64_t len, zip_error_t& error) {
  const int64_t corrente = handle.Seek(0, SeekOrigin::Current);
  const int64_t dimensione = handle.Size();
  if (corrente < 0 || dimensione < 0) return Fallito(error, ZIP_ER_SEEK);
  const zip_int64_t nuova =
      zip_source_seek_compute_offset(static_cast<zip_uint64_t>(corrente),
                                     static_cast<zip_uint64_t>(dimensione), data, len, &error);
  if (nuova < 0) return -1;
  if (handle.Seek(nuova, SeekOrigin::Begin) != nuova) return Fallito(error, ZIP_ER_SEEK);
  return 0;
}

// Size (and modification time, when `file` is given) of what `handle` reads, for libzip.
zip_int64_t Stat(FileHandle* handle, FileSystem& fs, const Path* file, void* data, zip_uint64_t len,
                 zip_error_t& error) {
  auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, len, &error);
  if (st == nullptr) return -1;
  const int64_t size = handle != nullptr ? handle->Size() : -1;
  if (size < 0) return -2;  // the caller reports it
  st->size = static_cast<zip_uint64_t>(size);
  st->valid |= ZIP_STAT_SIZE;
  std::time_t modificato = 0;
  if (file != nullptr &&
      fs.ModifiedTime(*file, modificato)) {  // else libzip stamps the time of the backup
    st->mtime = modificato;
    st->valid |= ZIP_STAT_MTIME;
  }
  return sizeof(zip_stat_t);
}

// A file to be added: read through the file layer while libzip writes the archive.
struct SorgenteFile {
  SorgenteFile(FileSystem& fs, Path percorso, Esito& esito)
      : fs(&fs), percorso(std::move(percorso)), esito(&esito) {
    zip_error_init(&error);
  }
  ~SorgenteFile() { zip_error_fini(&error); }
  SorgenteFile(const SorgenteFile&) = delete;
  SorgenteFile& operator=(const SorgenteFile&) = delete;

  zip_int64_t NonLeggibile(int zip_code) {
    // Asked on the thread whose open just failed, before anything else there could fail.
    const std::string windows = zip_code == ZIP_ER_OPEN ? fs->WhyFailed(percorso) : "";
    esito->Registra("Impossibile leggere il file " + Virgolettato(TextFromPath(percorso)) +
                    (windows.empty() ? "" : " (" + windows + ")") + ".");
    return Fallito(error, zip_code);
  }

  FileSystem* fs;
  Path percorso;
  Esito* esito;
  std::unique_ptr<FileHandle> handle;
  zip_error_t error;
};

zip_int64_t ComandoFile(SorgenteFile& s, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  switch (cmd) {
    case ZIP_SOURCE_OPEN:
      s.handle = s.fs->Open(s.percorso, FileMode::OpenRead);
      return s.handle ? 0 : s.NonLeggibile(ZIP_ER_OPEN);
    case ZIP_SOURCE_READ: {
      const int64_t n = s.handle->Read(data, static_cast<int64_t>(len));
      return n >= 0 ? n : s.NonLeggibile(ZIP_ER_READ);
    }
    case ZIP_SOURCE_CLOSE:
      s.handle.reset();
      return 0;
    case ZIP_SOURCE_STAT: {
      const auto handle = s.fs->Open(s.percorso, FileMode::OpenRead);
      const zip_int64_t r = Stat(handle.get(), *s.fs, &s.percorso, data, len, s.error);
      return r == -2 ? s.NonLeggibile(ZIP_ER_OPEN) : r;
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
      s.handle.reset();  // the object itself belongs to the writer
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

// A file to be deflated: its deflated bytes come from the parallel compressor, which reads
// and compresses it ahead of libzip, and libzip copies them into the archive as they are. The
// stat says so (method deflate) and, once the stream is complete, gives the CRC and the size
// of the bytes the compressor read.
struct SorgenteDeflate {
  SorgenteDeflate(std::unique_ptr<CompressoreParallelo>& compressore, size_t indice, Esito& esito)
      : compressore(&compressore), indice(indice), esito(&esito) {
    zip_error_init(&error);
  }
  ~SorgenteDeflate() { zip_error_fini(&error); }
  SorgenteDeflate(const SorgenteDeflate&) = delete;
  SorgenteDeflate& operator=(const SorgenteDeflate&) = delete;

  zip_int64_t Fallita(const Exception& e, int zip_code) {
    esito->Registra(e.Message());
    return Fallito(error, zip_code);
  }

  std::unique_ptr<CompressoreParallelo>* compressore;  // made when the archive is written
  size_t indice;                                       // of the file in the compressor's list
  Esito* esito;
  std::vector<unsigned char> pezzo;  // the piece being copied
  size_t copiati = 0;                // of `pezzo`
  uint64_t compressi = 0;            // bytes of the stream handed to libzip
  bool completo = false;             // the whole stream was handed over
  bool aperta = false;               // libzip opened the source (once only)
  zip_error_t error;
};

zip_int64_t StatDeflate(SorgenteDeflate& s, void* data, zip_uint64_t len) {
  auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, len, &s.error);
  if (st == nullptr) return -1;
  CompressoreParallelo& compressore = **s.compressore;
  const CompressoreParallelo::Apertura apertura = compressore.Apri(s.indice);
  st->comp_method = ZIP_CM_DEFLATE;
  st->valid |= ZIP_STAT_COMP_METHOD | ZIP_STAT_SIZE;
  if (apertura.con_data) {  // else libzip stamps the time of the backup
    st->mtime = apertura.modificato;
    st->valid |= ZIP_STAT_MTIME;
  }
  if (!s.completo) {
    st->size = apertura.dimensione;
  } else {
    const Impronta letta = compressore.Letta(s.indice);
    st->size = letta.dimensione;
    st->crc = letta.crc;
    st->comp_size = s.compressi;
    st->valid |= ZIP_STAT_CRC | ZIP_STAT_COMP_SIZE;
  }
  return sizeof(zip_stat_t);
}

zip_int64_t LeggiDeflate(SorgenteDeflate& s, void* data, zip_uint64_t len) {
  auto* uscita = static_cast<unsigned char*>(data);
  zip_uint64_t dati = 0;
  while (dati < len) {
    if (s.copiati == s.pezzo.size()) {
      if (s.completo) break;
      s.copiati = 0;
      s.completo = !(*s.compressore)->Prossimo(s.indice, s.pezzo);
      continue;
    }
    const size_t n =
        static_cast<size_t>(std::min<zip_uint64_t>(len - dati, s.pezzo.size() - s.copiati));
    std::memcpy(uscita + dati, s.pezzo.data() + s.copiati, n);
    s.copiati += n;
    dati += n;
  }
  s.compressi += dati;
  return static_cast<zip_int64_t>(dati);
}

zip_int64_t ComandoDeflate(SorgenteDeflate& s, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  switch (cmd) {
    case ZIP_SOURCE_STAT:
      return StatDeflate(s, data, len);
    case ZIP_SOURCE_OPEN:
      // The stream is handed over once: the compressor keeps no piece already taken.
      if (s.aperta) return Fallito(s.error, ZIP_ER_INTERNAL);
      s.aperta = true;
      return 0;
    case ZIP_SOURCE_READ:
      return LeggiDeflate(s, data, len);
    case ZIP_SOURCE_CLOSE:
      std::vector<unsigned char>().swap(s.pezzo);
      s.copiati = 0;
      return 0;
    case ZIP_SOURCE_GET_FILE_ATTRIBUTES: {
      if (len < sizeof(zip_file_attributes_t)) return Fallito(s.error, ZIP_ER_INVAL);
      auto* attributi = static_cast<zip_file_attributes_t*>(data);
      attributi->valid |=
          ZIP_FILE_ATTRIBUTES_VERSION_NEEDED | ZIP_FILE_ATTRIBUTES_GENERAL_PURPOSE_BIT_FLAGS;
      attributi->version_needed = kVersioneDeflate;
      attributi->general_purpose_bit_mask = kBitOpzioniDeflate;
      attributi->general_purpose_bit_flags = kOpzioneDeflateMassima;
      return sizeof(zip_file_attributes_t);
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&s.error, data, len);
    case ZIP_SOURCE_FREE:
      return 0;  // the object itself belongs to the writer
    case ZIP_SOURCE_SUPPORTS:
      return ZIP_SOURCE_SUPPORTS_READABLE |
             zip_source_make_command_bitmap(ZIP_SOURCE_GET_FILE_ATTRIBUTES, -1);
    default:
      return Fallito(s.error, ZIP_ER_OPNOTSUPP);
  }
}

zip_int64_t CallbackDeflate(void* userdata, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  auto& s = *static_cast<SorgenteDeflate*>(userdata);
  try {
    return ComandoDeflate(s, data, len, cmd);
  } catch (const Exception& e) {  // a file that cannot be read or compressed
    return s.Fallita(e, ZIP_ER_READ);
  } catch (...) {  // nothing may unwind through libzip
    return Fallito(s.error, ZIP_ER_INTERNAL);
  }
}

// The archive file: libzip reads an existing archive from `percorso`, or writes a new one
// there. A source that writes never reads: archives are made whole, never updated.
struct SorgenteArchivio {
  SorgenteArchivio(FileSystem& fs, Path percorso, bool scrive, std::string testo, Esito& esito)
      : fs(&fs),
        percorso(std::move(percorso)),
        scrive(scrive),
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
  Path percorso;
  bool scrive;
  std::string testo;  // the archive's path as the user reads it
  Esito* esito;
  std::unique_ptr<FileHandle> in;
  std::unique_ptr<FileHandle> uscita;
  bool scritto = false;  // the archive was committed to `percorso`
  zip_error_t error;
};

zip_int64_t ComandoLettura(SorgenteArchivio& s, void* data, zip_uint64_t len,
                           zip_source_cmd_t cmd) {
  switch (cmd) {
    case ZIP_SOURCE_OPEN:
      s.in = s.fs->Open(s.percorso, FileMode::OpenRead);
      return s.in ? 0 : s.NonLeggibile(ZIP_ER_OPEN);
    case ZIP_SOURCE_READ: {
      const int64_t n = s.in->Read(data, static_cast<int64_t>(len));
      return n >= 0 ? n : s.NonLeggibile(ZIP_ER_READ);
    }
    case ZIP_SOURCE_CLOSE:
      s.in.reset();
      return 0;
    case ZIP_SOURCE_STAT: {
      const auto handle = s.fs->Open(s.percorso, FileMode::OpenRead);
      const zip_int64_t r = Stat(handle.get(), *s.fs, nullptr, data, len, s.error);
      return r == -2 ? s.NonLeggibile(ZIP_ER_OPEN) : r;
    }
    case ZIP_SOURCE_SEEK:
      return NuovaPosizione(*s.in, data, len, s.error) == 0 ? 0 : s.NonLeggibile(ZIP_ER_SEEK);
    case ZIP_SOURCE_TELL: {
      const int64_t pos = s.in->Seek(0, SeekOrigin::Current);
      return pos >= 0 ? pos : s.NonLeggibile(ZIP_ER_TELL);
    }
    case ZIP_SOURCE_SUPPORTS:
      return ZIP_SOURCE_SUPPORTS_SEEKABLE;
    default:
      return Fallito(s.error, ZIP_ER_OPNOTSUPP);
  }
}

zip_int64_t ComandoScrittura(SorgenteArchivio& s, void* data, zip_uint64_t len,
                             zip_source_cmd_t cmd) {
  switch (cmd) {
    case ZIP_SOURCE_STAT:
      // How libzip learns that the archive is to be created.
      zip_error_set(&s.error, ZIP_ER_READ, ENOENT);
      return -1;
    case ZIP_SOURCE_BEGIN_WRITE:
      s.uscita = s.fs->Open(s.percorso, FileMode::Create);
      return s.uscita ? 0 : s.NonScrivibile(ZIP_ER_OPEN);
    case ZIP_SOURCE_WRITE: {
      const int64_t n = s.uscita->Write(data, static_cast<int64_t>(len));
      return n == static_cast<int64_t>(len) ? n : s.NonScrivibile(ZIP_ER_WRITE);
    }
    case ZIP_SOURCE_SEEK_WRITE:
      return NuovaPosizione(*s.uscita, data, len, s.error) == 0 ? 0 : s.NonScrivibile(ZIP_ER_SEEK);
    case ZIP_SOURCE_TELL_WRITE: {
      const int64_t pos = s.uscita->Seek(0, SeekOrigin::Current);
      return pos >= 0 ? pos : s.NonScrivibile(ZIP_ER_TELL);
    }
    case ZIP_SOURCE_COMMIT_WRITE:
      // The bytes must be on the device before the archive is given its final name.
      if (!s.uscita->Sync()) return s.NonScrivibile(ZIP_ER_WRITE);
      s.uscita.reset();
      s.scritto = true;
      return 0;
    case ZIP_SOURCE_ROLLBACK_WRITE:
      s.uscita.reset();
      s.fs->RemoveFile(s.percorso);
      return 0;
    case ZIP_SOURCE_REMOVE:  // an archive without entries: nothing is written
      return 0;
    case ZIP_SOURCE_SUPPORTS:
      return ZIP_SOURCE_SUPPORTS_WRITABLE;
    default:
      return Fallito(s.error, ZIP_ER_OPNOTSUPP);
  }
}

zip_int64_t CallbackArchivio(void* userdata, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  auto& s = *static_cast<SorgenteArchivio*>(userdata);
  try {
    if (cmd == ZIP_SOURCE_ERROR) return zip_error_to_data(&s.error, data, len);
    if (cmd == ZIP_SOURCE_FREE) {
      s.in.reset();
      s.uscita.reset();
      return 0;
    }
    return s.scrive ? ComandoScrittura(s, data, len, cmd) : ComandoLettura(s, data, len, cmd);
  } catch (...) {
    return Fallito(s.error, ZIP_ER_INTERNAL);
  }
}

struct ZipDiscard {
  void operator()(zip_t* za) const { zip_discard(za); }
};
using ZipPtr = std::unique_ptr<zip_t, ZipDiscard>;

struct ZipFileClose {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

struct ZipErrore {
  ZipErrore() { zip_error_init(&error); }
  ~ZipErrore() { zip_error_fini(&error); }
  ZipErrore(const ZipErrore&) = delete;
  ZipErrore& operator=(const ZipErrore&) = delete;
  std::string Testo() { return zip_error_strerror(&error); }
  zip_error_t error;
};

// Opens the archive behind `src`; nullptr with `errore` set when libzip refuses it.
ZipPtr ApriDaSorgente(zip_source_t* src, int flags, ZipErrore& errore) {
  if (src == nullptr) return nullptr;
  zip_t* za = zip_open_from_source(src, flags, &errore.error);
  if (za == nullptr) zip_source_free(src);  // only an opened archive owns its source
  return ZipPtr(za);
}

std::string NomeInMessaggio(const std::string& utf8_entry) { return Utf8ToCp1252(utf8_entry); }

}  // namespace

// ---------------------------------------------------------------------------------------
// Names and comments

std::string CommentoBackup(const std::string& titolo) { return titolo + "_" + kVersioneProgramma; }

bool CommentoDiBackup(std::string_view commento) {
  return commento.substr(0, sizeof(kPrefissoCommento) - 1) == kPrefissoCommento;
}

std::string NomeArchivioBackup(int numero) {
  if (numero <= 1) return kNomeArchivioBackup;
  return std::string(kRadiceNome) + " (" + std::to_string(numero) + ")" +
         std::string(kSuffissoNome);
}

int NumeroArchivioBackup(std::string_view nome) {
  if (SameText(nome, kNomeArchivioBackup)) return 1;
  // kRadiceNome + " (" + digits + ")" + kSuffissoNome
  const std::string_view apertura = " (";
  const size_t fisso = kRadiceNome.size() + apertura.size() + 1 + kSuffissoNome.size();
  if (nome.size() <= fisso || !SameText(nome.substr(0, kRadiceNome.size()), kRadiceNome) ||
      nome.substr(kRadiceNome.size(), apertura.size()) != apertura ||
      !SameText(nome.substr(nome.size() - kSuffissoNome.size()), kSuffissoNome) ||
      nome[nome.size() - kSuffissoNome.size() - 1] != ')') {
    return 0;
  }
  const std::string_view cifre =
      nome.substr(kRadiceNome.size() + apertura.size(), nome.size() - fisso);
  if (cifre.size() > 6 || cifre.front() == '0' ||
      !std::all_of(cifre.begin(), cifre.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return 0;
  }
  const int numero = std::stoi(std::string(cifre));
  return numero >= 2 ? numero : 0;
}

std::string CommentoOrigine(const Path& cartella_canonica) {
  return kPrefissoOrigine + Utf8FromPath(cartella_canonica);
}

std::string TestoOrigine(std::string_view commento) {
  const std::string_view prefisso = kPrefissoOrigine;
  if (commento.substr(0, prefisso.size()) != prefisso || commento.size() == prefisso.size()) {
    return {};
  }
  return Utf8ToCp1252(commento.substr(prefisso.size()));
}

bool StessaOrigine(FileSystem& fs, std::string_view commento, const Path& cartella_canonica) {
  const std::string_view prefisso = kPrefissoOrigine;
  if (commento.substr(0, prefisso.size()) != prefisso || commento.size() == prefisso.size()) {
    return false;
  }
  const Path nominata = PathFromUtf8(commento.substr(prefisso.size()));
  if (nominata == cartella_canonica) return true;
  // Not the same text: the same folder by another way (a link, another letter case), or an
  // entry of the previous release, which wrote the path as it was given.
  return fs.Canonical(nominata) == cartella_canonica;
}

bool DaMemorizzare(std::string_view nome) {
  const size_t slash = nome.rfind('/');
  const size_t dot = nome.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return false;
  }
  const std::string_view suffisso = nome.substr(dot + 1);
  return std::any_of(std::begin(kSuffissiMemorizzati), std::end(kSuffissiMemorizzati),
                     [&](const char* s) { return SameText(suffisso, s); });
}

bool ImprontaFile(FileSystem& fs, const Path& file, Impronta& impronta) {
  const auto handle = fs.Open(file, FileMode::OpenRead);
  if (!handle) return false;
  std::vector<char> buffer(1 << 16);
  uint32_t crc = 0;
  uint64_t size = 0;
  for (;;) {
    const int64_t n = handle->Read(buffer.data(), static_cast<int64_t>(buffer.size()));
    if (n < 0) return false;
    if (n == 0) break;
    crc = Crc(crc, buffer.data(), static_cast<size_t>(n));
    size += static_cast<uint64_t>(n);
  }
  impronta = {size, crc};
  return true;
}

// ---------------------------------------------------------------------------------------
// Reader

struct LettoreArchivio::Stato {
  std::string testo;
  // Where the archive is, to open it again (VerificaDati): a path, or bytes in memory.
  std::optional<Path> percorso;
  std::string_view byte;
  Esito esito;
  std::unique_ptr<SorgenteArchivio> sorgente;  // for an archive on disk; outlives `zip`
  ZipPtr zip;
  std::string commento;
  std::vector<VoceArchivio> voci;

  std::string Illeggibile() const {
    return "L'archivio di backup " + Virgolettato(testo) + " non \xE8 leggibile";
  }
  void LeggiDirectory();
};

void LettoreArchivio::Stato::LeggiDirectory() {
  zip_t* za = zip.get();
  int lunghezza = 0;
  const char* c = zip_get_archive_comment(za, &lunghezza, ZIP_FL_ENC_RAW);
  if (c != nullptr) commento.assign(c, static_cast<size_t>(lunghezza));
  const zip_int64_t n = zip_get_num_entries(za, 0);
  voci.reserve(static_cast<size_t>(std::max<zip_int64_t>(n, 0)));
  for (zip_int64_t i = 0; i < n; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st) < 0 || st.name == nullptr ||
        (st.valid & ZIP_STAT_SIZE) == 0 || (st.valid & ZIP_STAT_CRC) == 0) {
      throw EInOutError(Illeggibile() + ": una voce dell'archivio non si legge.");
    }
    VoceArchivio voce;
    voce.nome = st.name;
    voce.cartella = !voce.nome.empty() && voce.nome.back() == '/';
    voce.impronta = {st.size, st.crc};
    zip_uint32_t lunghezza_commento = 0;
    const char* cv =
        zip_file_get_comment(za, static_cast<zip_uint64_t>(i), &lunghezza_commento, ZIP_FL_ENC_RAW);
    if (cv != nullptr) voce.commento.assign(cv, lunghezza_commento);
    voci.push_back(std::move(voce));
  }
}

LettoreArchivio::LettoreArchivio(std::unique_ptr<Stato> stato) : s_(std::move(stato)) {}
LettoreArchivio::~LettoreArchivio() = default;

std::unique_ptr<LettoreArchivio> LettoreArchivio::ApriFile(const Path& percorso,
                                                           std::string testo) {
  auto s = std::make_unique<Stato>();
  s->testo = std::move(testo);
  s->percorso = percorso;
  s->sorgente =
      std::make_unique<SorgenteArchivio>(CurrentFileSystem(), percorso, false, s->testo, s->esito);
  // libzip takes an empty file for an archive without entries; it is no archive at all.
  const auto file = CurrentFileSystem().Open(percorso, FileMode::OpenRead);
  if (file && file->Size() == 0) throw EInOutError(s->Illeggibile() + " (file vuoto).");
  ZipErrore errore;
  zip_source_t* src =
      zip_source_function_create(CallbackArchivio, s->sorgente.get(), &errore.error);
  s->zip = ApriDaSorgente(src, ZIP_RDONLY | ZIP_CHECKCONS, errore);
  if (!s->zip) {
    throw EInOutError(!s->esito.errore.empty() ? s->esito.errore
                                               : s->Illeggibile() + " (" + errore.Testo() + ").");
  }
  s->LeggiDirectory();
  return std::unique_ptr<LettoreArchivio>(new LettoreArchivio(std::move(s)));
}

std::unique_ptr<LettoreArchivio> LettoreArchivio::ApriMemoria(std::string_view byte,
                                                              std::string testo) {
  auto s = std::make_unique<Stato>();
  s->testo = std::move(testo);
  s->byte = byte;
  if (byte.empty()) throw EInOutError(s->Illeggibile() + " (file vuoto).");
  ZipErrore errore;
  zip_source_t* src = zip_source_buffer_create(byte.data(), byte.size(), 0, &errore.error);
  s->zip = ApriDaSorgente(src, ZIP_RDONLY | ZIP_CHECKCONS, errore);
  if (!s->zip) throw EInOutError(s->Illeggibile() + " (" + errore.Testo() + ").");
  s->LeggiDirectory();
  return std::unique_ptr<LettoreArchivio>(new LettoreArchivio(std::move(s)));
}

const std::string& LettoreArchivio::Testo() const { return s_->testo; }
const std::string& LettoreArchivio::Commento() const { return s_->commento; }
const std::vector<VoceArchivio>& LettoreArchivio::Voci() const { return s_->voci; }

void LettoreArchivio::Leggi(size_t indice,
                            const std::function<void(const char*, size_t)>& destinazione) const {
  const VoceArchivio& voce = s_->voci.at(indice);
  const std::string danneggiata =
      "la voce " + Virgolettato(NomeInMessaggio(voce.nome)) + " dell'archivio \xE8 danneggiata";
  std::unique_ptr<zip_file_t, ZipFileClose> file(
      zip_fopen_index(s_->zip.get(), static_cast<zip_uint64_t>(indice), 0));
  if (!file) {
    throw EInOutError(danneggiata + " (" + zip_strerror(s_->zip.get()) + ").");
  }
  std::vector<char> buffer(1 << 16);
  uint32_t crc = 0;
  uint64_t totale = 0;
  for (;;) {
    const zip_int64_t letti = zip_fread(file.get(), buffer.data(), buffer.size());
    if (letti < 0) {
      // libzip checks the CRC itself at the end of the entry and fails the read.
      throw EInOutError(danneggiata + " (" + zip_file_strerror(file.get()) + ").");
    }
    if (letti == 0) break;
    crc = Crc(crc, buffer.data(), static_cast<size_t>(letti));
    totale += static_cast<uint64_t>(letti);
    destinazione(buffer.data(), static_cast<size_t>(letti));
  }
  if (Impronta{totale, crc} != voce.impronta) {
    throw EInOutError(danneggiata + " (CRC o lunghezza diversi da quelli registrati).");
  }
}

void LettoreArchivio::VerificaDati() const {
  // Entries are handed out in order to this reader and to readers of the same archive on
  // other threads, each with its own handle. After a damaged entry no later one is begun, and
  // every earlier one is finished, so the error reported is that of the first damaged entry,
  // whatever the threads.
  const size_t n = s_->voci.size();
  std::atomic<size_t> prossima{0};
  std::mutex mutex;
  size_t primo_guasto = n;
  std::exception_ptr guasto;
  const auto verifica = [&](const LettoreArchivio& lettore) {
    for (;;) {
      const size_t i = prossima++;
      {
        std::lock_guard<std::mutex> lock(mutex);
        if (i >= primo_guasto) return;
      }
      try {
        lettore.Leggi(i, [](const char*, size_t) {});
      } catch (...) {
        std::lock_guard<std::mutex> lock(mutex);
        if (i < primo_guasto) {
          primo_guasto = i;
          guasto = std::current_exception();
        }
        return;
      }
    }
  };
  std::vector<std::thread> aiutanti;
  const size_t aiuti = std::min<size_t>(static_cast<size_t>(ThreadDiLavoro()), n) - (n > 0);
  for (size_t k = 0; k < aiuti; ++k) {
    try {
      aiutanti.emplace_back([&] {
        // A helper that cannot open the archive again leaves its share to the others.
        std::unique_ptr<LettoreArchivio> altro;
        try {
          altro =
              s_->percorso ? ApriFile(*s_->percorso, s_->testo) : ApriMemoria(s_->byte, s_->testo);
        } catch (...) {
          return;
        }
        verifica(*altro);
      });
    } catch (const std::system_error&) {
      break;  // no more threads: fewer helpers
    }
  }
  verifica(*this);
  for (std::thread& t : aiutanti) t.join();
  if (guasto) std::rethrow_exception(guasto);
}

// ---------------------------------------------------------------------------------------
// Writer

struct ScrittoreArchivio::Stato {
  Stato(const Path& percorso, std::string testo_archivio)
      : fs(CurrentFileSystem()),
        testo(std::move(testo_archivio)),
        sorgente(fs, percorso, true, testo, esito) {}

  FileSystem& fs;
  std::string testo;
  Esito esito;
  // The sources outlive the archive object, which calls back into them until it is gone.
  SorgenteArchivio sorgente;
  std::deque<SorgenteFile> file;        // stored as they are
  std::deque<SorgenteDeflate> deflate;  // deflated by `compressore`
  std::vector<Path> da_comprimere;      // the files of `deflate`, in the archive's order
  // Runs only while the archive is written; its threads are stopped before Chiudi returns.
  std::unique_ptr<CompressoreParallelo> compressore;
  ZipPtr zip;

  EInOutError ErroreZip() const {
    return EInOutError("Impossibile preparare l'archivio di backup " + Virgolettato(testo) + " (" +
                       std::string(zip_strerror(zip.get())) + ").");
  }
  void ImpostaCommentoVoce(zip_int64_t indice, const std::string& commento) {
    if (zip_file_set_comment(zip.get(), static_cast<zip_uint64_t>(indice), commento.data(),
                             static_cast<zip_uint16_t>(commento.size()), ZIP_FL_ENC_UTF_8) < 0) {
      throw ErroreZip();
    }
  }
};

ScrittoreArchivio::ScrittoreArchivio(const Path& percorso, std::string testo)
    : s_(std::make_unique<Stato>(percorso, std::move(testo))) {
  ZipErrore errore;
  zip_source_t* src = zip_source_function_create(CallbackArchivio, &s_->sorgente, &errore.error);
  s_->zip = ApriDaSorgente(src, ZIP_CREATE | ZIP_TRUNCATE, errore);
  if (!s_->zip) {
    throw EInOutError("Impossibile creare l'archivio di backup " + Virgolettato(s_->testo) + " (" +
                      errore.Testo() + ").");
  }
}

ScrittoreArchivio::~ScrittoreArchivio() {
  if (s_->zip) {
    s_->zip.reset();  // discarded: nothing was written
    s_->fs.RemoveFile(s_->sorgente.percorso);
  }
}

void ScrittoreArchivio::AggiungiCartella(const std::string& nome, const std::string& commento) {
  const zip_int64_t indice = zip_dir_add(s_->zip.get(), nome.c_str(), ZIP_FL_ENC_UTF_8);
  if (indice < 0) throw s_->ErroreZip();
  s_->ImpostaCommentoVoce(indice, commento);
}

void ScrittoreArchivio::AggiungiFile(const std::string& nome, const Path& file,
                                     const std::string& commento) {
  zip_t* za = s_->zip.get();
  const bool memorizza = DaMemorizzare(nome);
  zip_source_t* src = nullptr;
  if (memorizza) {
    auto& sorgente = s_->file.emplace_back(s_->fs, file, s_->esito);
    src = zip_source_function(za, CallbackFile, &sorgente);
  } else {
    auto& sorgente = s_->deflate.emplace_back(s_->compressore, s_->da_comprimere.size(), s_->esito);
    s_->da_comprimere.push_back(file);
    src = zip_source_function(za, CallbackDeflate, &sorgente);
  }
  if (src == nullptr) throw s_->ErroreZip();
  const zip_int64_t indice = zip_file_add(za, nome.c_str(), src, ZIP_FL_ENC_UTF_8);
  if (indice < 0) {
    zip_source_free(src);
    throw s_->ErroreZip();
  }
  s_->ImpostaCommentoVoce(indice, commento);
  // A deflated file's source hands over deflated bytes and says so; libzip copies them.
  if (memorizza &&
      zip_set_file_compression(za, static_cast<zip_uint64_t>(indice), ZIP_CM_STORE, 0) < 0) {
    throw s_->ErroreZip();
  }
}

void ScrittoreArchivio::ImpostaCommento(const std::string& commento) {
  if (zip_set_archive_comment(s_->zip.get(), commento.data(),
                              static_cast<zip_uint16_t>(commento.size())) < 0) {
    throw s_->ErroreZip();
  }
}

void ScrittoreArchivio::Chiudi() {
  zip_t* za = s_->zip.get();
  s_->compressore = std::make_unique<CompressoreParallelo>(s_->fs, s_->da_comprimere);
  const int chiuso = zip_close(za);
  s_->compressore.reset();  // after a failure its threads may still be reading ahead
  if (chiuso < 0) {
    const std::string dettaglio = zip_strerror(za);
    throw EInOutError(!s_->esito.errore.empty()
                          ? s_->esito.errore
                          : "Impossibile scrivere l'archivio di backup " + Virgolettato(s_->testo) +
                                " (" + dettaglio + ").");
  }
  s_->zip.release();  // closed, and freed by libzip
  if (!s_->sorgente.scritto) {
    throw EInOutError("L'archivio di backup " + Virgolettato(s_->testo) +
                      " non \xE8 stato scritto: nessuna voce.");
  }
}

}  // namespace qp
