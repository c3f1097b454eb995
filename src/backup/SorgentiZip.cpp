/*
 * Answers the commands libzip sends to its sources by working on file handles or on the parallel
 * compressor. Each callback casts `userdata` back to its source object and passes the command to a
 * Comando function, which returns a count, a size or 0, or a negative value on failure. A failure
 * leaves a code in the source's `error`, which libzip fetches with ZIP_SOURCE_ERROR, and where
 * words for the user exist they go to the shared TEsitoZip. An archive source takes one of two
 * command sets, reading or writing, according to `scrive`.
 */
#include "backup/SorgentiZip.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/Text.h"

namespace qp::archivio {

namespace {

// What the entries of deflated files say of their compression, as a level-9 deflate marks
// them: version 2.0 needed to extract, and the deflate option bits (1 and 2) at "maximum".
constexpr zip_uint16_t kVersioneDeflate = 20;
// The mask 0x0006 (2 + 4) claims bits 1 and 2; the value 0x0002 sets bit 1 and clears bit 2. Bits
// outside the mask stay as libzip chooses them.
constexpr zip_uint16_t kBitOpzioniDeflate = 0x0006;
constexpr zip_uint16_t kOpzioneDeflateMassima = 0x0002;

}  // namespace

// The system error is 0, as the file layer's failures come with no errno. Returning -1 lets a
// callback fail in a single return statement.
zip_int64_t Fallito(zip_error_t& error, int zip_code) {
  zip_error_set(&error, zip_code, 0);
  return -1;
}

namespace {

// Moves `handle` as a libzip seek command asks: `data` holds the offset and what it counts from.
// At position 100 of 1000 bytes, -22 from the end gives 978. A target before the start or past the
// end is refused by zip_source_seek_compute_offset, which sets `error` itself. Success is 0, not
// the new position.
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
  // Two failures are kept apart: -1 means `error` is already set, while -2 means the file could
  // not be opened or measured and the caller still has to put that into words.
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

// Commands for a file stored as it is. READ, SEEK and TELL use the handle made by OPEN, so they
// are valid between OPEN and CLOSE.
zip_int64_t ComandoFile(TSorgenteFile& s, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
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
      // A handle of its own: libzip may ask for the stat while the source is not open, and an open
      // one keeps its position.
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

}  // namespace

zip_int64_t CallbackFile(void* userdata, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  auto& s = *static_cast<TSorgenteFile*>(userdata);
  try {
    return ComandoFile(s, data, len, cmd);
  } catch (...) {  // nothing may unwind through libzip
    // No words are recorded here, so unless an earlier failure left some, Chiudi falls back on
    // libzip's text.
    return Fallito(s.error, ZIP_ER_INTERNAL);
  }
}

namespace {

// Answers in two stages. Before the stream is complete it gives the size found at opening;
// afterwards it gives the size and CRC of the bytes really read and the deflated size, which
// libzip needs for the entry's final headers.
zip_int64_t StatDeflate(TSorgenteDeflate& s, void* data, zip_uint64_t len) {
  auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, len, &s.error);
  if (st == nullptr) return -1;
  TCompressoreParallelo& compressore = **s.compressore;
  const TCompressoreParallelo::Apertura apertura = compressore.Apri(s.indice);
  // Without the method libzip would take the bytes for plain data and deflate them once more.
  st->comp_method = ZIP_CM_DEFLATE;
  st->valid |= ZIP_STAT_COMP_METHOD | ZIP_STAT_SIZE;
  if (apertura.con_data) {  // else libzip stamps the time of the backup
    st->mtime = apertura.modificato;
    st->valid |= ZIP_STAT_MTIME;
  }
  if (!s.completo) {
    st->size = apertura.dimensione;
  } else {
    const TImprontaBackup letta = compressore.Letta(s.indice);
    st->size = letta.dimensione;
    st->crc = letta.crc;
    st->comp_size = s.compressi;
    st->valid |= ZIP_STAT_CRC | ZIP_STAT_COMP_SIZE;
  }
  return sizeof(zip_stat_t);
}

// Fills `data` from successive pieces and returns less than `len` only at the end of the stream,
// then 0. With len 100, 60 bytes left in the piece and a next one of 80, it copies 60, fetches,
// copies 40 and leaves `copiati` at 40.
zip_int64_t LeggiDeflate(TSorgenteDeflate& s, void* data, zip_uint64_t len) {
  auto* uscita = static_cast<unsigned char*>(data);
  zip_uint64_t dati = 0;
  while (dati < len) {
    if (s.copiati == s.pezzo.size()) {
      // Looked at only when the piece is used up, so bytes that the last call of Prossimo leaves
      // in `pezzo` are still copied.
      if (s.completo) break;
      s.copiati = 0;
      s.completo = !(*s.compressore)->Prossimo(s.indice, s.pezzo);
      continue;
    }
    const size_t n =
        static_cast<size_t>(std::min<zip_uint64_t>(len - dati, s.pezzo.size() - s.copiati));
    std::memcpy(uscita + dati, s.pezzo.data() + s.copiati, n);
    // Of the bytes as libzip gets them.
    s.crc_compressi = libdeflate_crc32(s.crc_compressi, uscita + dati, n);
    s.copiati += n;
    dati += n;
  }
  s.compressi += dati;
  return static_cast<zip_int64_t>(dati);
}

zip_int64_t ComandoDeflate(TSorgenteDeflate& s, void* data, zip_uint64_t len,
                           zip_source_cmd_t cmd) {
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
      // The swap gives the memory back, which clear() would not; the source object lives as long
      // as the writer. The totals and `completo` must survive the close, because the final stat
      // and Scritti read them.
      std::vector<unsigned char>().swap(s.pezzo);
      s.copiati = 0;
      return 0;
    case ZIP_SOURCE_GET_FILE_ATTRIBUTES: {
      // `data` is about to be written as a whole structure, so a smaller buffer is refused.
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
      // Seeking is not offered, since pieces cannot be fetched again. The attributes command has
      // to be announced for libzip to send it; -1 ends the argument list.
      return ZIP_SOURCE_SUPPORTS_READABLE |
             zip_source_make_command_bitmap(ZIP_SOURCE_GET_FILE_ATTRIBUTES, -1);
    default:
      return Fallito(s.error, ZIP_ER_OPNOTSUPP);
  }
}

}  // namespace

zip_int64_t CallbackDeflate(void* userdata, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  auto& s = *static_cast<TSorgenteDeflate*>(userdata);
  try {
    return ComandoDeflate(s, data, len, cmd);
  } catch (const Exception& e) {  // a file that cannot be read or compressed
    // `e` is a reference to the original exception, so Registra can still see whether it is an
    // EBackupNonIntegro and set `non_integro`, from which Chiudi throws that type again.
    return s.Fallita(e, ZIP_ER_READ);
  } catch (...) {  // nothing may unwind through libzip
    return Fallito(s.error, ZIP_ER_INTERNAL);
  }
}

namespace {

// Commands for an existing archive, answered as in ComandoFile but with messages that name the
// archive. A missing file is a failure here, whereas ComandoScrittura reports it as an archive to
// create.
zip_int64_t ComandoLettura(TSorgenteArchivio& s, void* data, zip_uint64_t len,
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
      // With no path given, Stat reports the size alone.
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

// Commands for a new archive. After the stat come BEGIN_WRITE, then writes and seeks on `uscita`,
// then COMMIT_WRITE or ROLLBACK_WRITE; `scritto` becomes true in the commit alone.
zip_int64_t ComandoScrittura(TSorgenteArchivio& s, void* data, zip_uint64_t len,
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
      // Unlike a read, a short write is a failure: it is how a full disk may show itself.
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
      // Closed before the removal, as Windows may refuse to delete a file that is still open.
      s.uscita.reset();
      s.fs->RemoveFile(s.percorso);
      return 0;
    case ZIP_SOURCE_REMOVE:  // an archive without entries: nothing is written
      return 0;
    case ZIP_SOURCE_SUPPORTS:
      // The set announced includes reading, but in this mode those commands end in the default
      // case.
      return ZIP_SOURCE_SUPPORTS_WRITABLE;
    default:
      return Fallito(s.error, ZIP_ER_OPNOTSUPP);
  }
}

}  // namespace

zip_int64_t CallbackArchivio(void* userdata, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  auto& s = *static_cast<TSorgenteArchivio*>(userdata);
  try {
    if (cmd == ZIP_SOURCE_ERROR) return zip_error_to_data(&s.error, data, len);
    // Both handles are dropped whatever the mode. TScrittoreArchivio's destructor counts on this
    // to have the file closed before removing it.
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

ZipPtr ApriDaSorgente(zip_source_t* src, int flags, TErroreZip& errore) {
  // The function that failed to make the source has already set `errore`.
  if (src == nullptr) return nullptr;
  zip_t* za = zip_open_from_source(src, flags, &errore.error);
  // Freeing it sends ZIP_SOURCE_FREE to the callback, so the source object must still exist; the
  // caller must not use `src` after a null result.
  if (za == nullptr) zip_source_free(src);  // only an opened archive owns its source
  return ZipPtr(za);
}

std::string NomeInMessaggio(const std::string& utf8_entry) { return Utf8ToCp1252(utf8_entry); }

}  // namespace qp::archivio
