// libzip sources over the platform file layer, shared by the archive's reader and writer:
// libzip sees bytes only, never a path, so names resolve as on Windows and a failing file
// system reaches the archive exactly as it would in the field. Nothing may unwind through
// libzip: every callback turns an exception into a libzip error, and the first failure in
// words for the user is kept in an `TEsitoZip`.
//
// Internal to the backup library.
#pragma once

#include <libdeflate.h>
#include <zip.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "backup/CompressoreParallelo.h"
#include "backup/ErroriBackup.h"
#include "platform/Exceptions.h"
#include "platform/FileSystem.h"
#include "platform/Text.h"

namespace qp::archivio {

// The first failure met inside libzip's callbacks, in words for the user.
struct TEsitoZip {
  std::string errore;
  bool non_integro = false;  // the failure was an EBackupNonIntegro
  void Registra(std::string messaggio) {
    if (errore.empty()) errore = std::move(messaggio);
  }
  void Registra(const Exception& e) {
    if (!errore.empty()) return;
    errore = e.Message();
    non_integro = dynamic_cast<const EBackupNonIntegro*>(&e) != nullptr;
  }
};

inline uint32_t Crc(uint32_t crc, const char* data, size_t n) {
  return libdeflate_crc32(crc, data, n);
}

// Sets `error` and returns libzip's failure value.
zip_int64_t Fallito(zip_error_t& error, int zip_code);

// A file to be added: read through the file layer while libzip writes the archive.
struct TSorgenteFile {
  TSorgenteFile(FileSystem& sistema, Path da_leggere, TEsitoZip& risultato)
      : fs(&sistema), percorso(std::move(da_leggere)), esito(&risultato) {
    zip_error_init(&error);
  }
  ~TSorgenteFile() { zip_error_fini(&error); }
  TSorgenteFile(const TSorgenteFile&) = delete;
  TSorgenteFile& operator=(const TSorgenteFile&) = delete;

  zip_int64_t NonLeggibile(int zip_code) {
    // Asked on the thread whose open just failed, before anything else there could fail.
    const std::string windows = zip_code == ZIP_ER_OPEN ? fs->WhyFailed(percorso) : "";
    esito->Registra("Impossibile leggere il file " + Virgolettato(TextFromPath(percorso)) +
                    (windows.empty() ? "" : " (" + windows + ")") + ".");
    return Fallito(error, zip_code);
  }

  FileSystem* fs;
  Path percorso;
  TEsitoZip* esito;
  std::unique_ptr<FileHandle> handle;
  zip_error_t error;
};

// A file to be deflated: its deflated bytes come from the parallel compressor, which reads
// and compresses it ahead of libzip, and libzip copies them into the archive as they are. The
// stat says so (method deflate) and, once the stream is complete, gives the CRC and the size
// of the bytes the compressor read.
struct TSorgenteDeflate {
  TSorgenteDeflate(std::unique_ptr<TCompressoreParallelo>& di, size_t voce, TEsitoZip& risultato)
      : compressore(&di), indice(voce), esito(&risultato) {
    zip_error_init(&error);
  }
  ~TSorgenteDeflate() { zip_error_fini(&error); }
  TSorgenteDeflate(const TSorgenteDeflate&) = delete;
  TSorgenteDeflate& operator=(const TSorgenteDeflate&) = delete;

  zip_int64_t Fallita(const Exception& e, int zip_code) {
    esito->Registra(e);
    return Fallito(error, zip_code);
  }

  std::unique_ptr<TCompressoreParallelo>* compressore;  // made when the archive is written
  size_t indice;                                        // of the file in the compressor's list
  TEsitoZip* esito;
  std::vector<unsigned char> pezzo;  // the piece being copied
  size_t copiati = 0;                // of `pezzo`
  uint64_t compressi = 0;            // bytes of the stream handed to libzip
  uint32_t crc_compressi = 0;        // their CRC-32, to prove the archive's data once written
  bool completo = false;             // the whole stream was handed over
  bool aperta = false;               // libzip opened the source (once only)
  zip_error_t error;
};

// The archive file: libzip reads an existing archive from `percorso`, or writes a new one
// there. A source that writes never reads: archives are made whole, never updated.
struct TSorgenteArchivio {
  TSorgenteArchivio(FileSystem& sistema, Path archivio, bool scrittura, std::string nome,
                    TEsitoZip& risultato)
      : fs(&sistema),
        percorso(std::move(archivio)),
        scrive(scrittura),
        testo(std::move(nome)),
        esito(&risultato) {
    zip_error_init(&error);
  }
  ~TSorgenteArchivio() { zip_error_fini(&error); }
  TSorgenteArchivio(const TSorgenteArchivio&) = delete;
  TSorgenteArchivio& operator=(const TSorgenteArchivio&) = delete;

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
  TEsitoZip* esito;
  std::unique_ptr<FileHandle> in;
  std::unique_ptr<FileHandle> uscita;
  bool scritto = false;  // the archive was committed to `percorso`
  zip_error_t error;
};

struct ZipDiscard {
  void operator()(zip_t* za) const { zip_discard(za); }
};
using ZipPtr = std::unique_ptr<zip_t, ZipDiscard>;

struct ZipFileClose {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

struct TErroreZip {
  TErroreZip() { zip_error_init(&error); }
  ~TErroreZip() { zip_error_fini(&error); }
  TErroreZip(const TErroreZip&) = delete;
  TErroreZip& operator=(const TErroreZip&) = delete;
  std::string Testo() { return zip_error_strerror(&error); }
  zip_error_t error;
};

// The callbacks of zip_source_function for each source above; `userdata` is the source.
zip_int64_t CallbackFile(void* userdata, void* data, zip_uint64_t len, zip_source_cmd_t cmd);
zip_int64_t CallbackDeflate(void* userdata, void* data, zip_uint64_t len, zip_source_cmd_t cmd);
zip_int64_t CallbackArchivio(void* userdata, void* data, zip_uint64_t len, zip_source_cmd_t cmd);

// Opens the archive behind `src`; nullptr with `errore` set when libzip refuses it.
ZipPtr ApriDaSorgente(zip_source_t* src, int flags, TErroreZip& errore);

// An entry's stored name (UTF-8) as messages spell it (Windows-1252).
std::string NomeInMessaggio(const std::string& utf8_entry);

}  // namespace qp::archivio
