// The backup archive read back: a ZIP file holding the installation's data folders, read to
// judge and verify an archive that is already there, and by `restore`. Through the platform
// file layer only (SorgentiZip.h).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backup/NomiBackup.h"
#include "platform/FileSystem.h"

namespace qp {

// One entry as the archive's central directory records it.
struct TVoceArchivio {
  std::string nome;  // UTF-8 as stored, "/"-separated; a folder's name ends with "/"
  bool cartella = false;
  TImprontaBackup impronta;  // recorded size and CRC-32 (0 for folders)
  std::string commento;      // the entry comment's bytes
};

// An archive opened read only. Opening reads the whole central directory (and checks that it
// is consistent); the entries' data are read on demand. Every failure is an EInOutError whose
// message names the archive by `testo`, the path as the user reads it (Windows-1252).
class TLettoreArchivio {
 public:
  // The archive at `percorso`, read through the file layer.
  static std::unique_ptr<TLettoreArchivio> ApriFile(const Path& percorso, std::string testo);
  // An archive in memory. REQUIRES: `byte` outlives the reader.
  static std::unique_ptr<TLettoreArchivio> ApriMemoria(std::string_view byte, std::string testo);
  ~TLettoreArchivio();
  TLettoreArchivio(const TLettoreArchivio&) = delete;
  TLettoreArchivio& operator=(const TLettoreArchivio&) = delete;

  const std::string& Testo() const;
  const std::string& Commento() const;
  const std::vector<TVoceArchivio>& Voci() const;

  // Unpacks entry `indice`, handing its bytes in order to `destinazione`, and checks them
  // against the recorded size and CRC. Throws EInOutError ("la voce '...' è danneggiata ...")
  // when the data cannot be read or differ; `destinazione` may throw to stop.
  void Leggi(size_t indice, const std::function<void(const char*, size_t)>& destinazione) const;
  // Reads every entry back as Leggi does, on every core: other threads open the archive
  // again (by its path, or the same bytes in memory) and take their share of the entries.
  // Throws the error of the first damaged entry in the archive's order.
  void VerificaDati() const;
  // Proves the archive just written from what its writer handed over (`scritti`, one per
  // entry in the archive's order, TScrittoreArchivio::Scritti): each entry has the name and
  // the method it was written with, and its data as they lie in the file (read once, never
  // unpacked) have the size and CRC-32 of the bytes handed over, or for a stored file those
  // recorded for it. With entries proven to unpack to the bytes read while they were made,
  // this stands for VerificaDati at a fraction of its work. On every core as VerificaDati.
  // Throws the error of the first entry in the archive's order that fails, an
  // EBackupNonIntegro (ErroriBackup.h, "la voce '...' dell'archivio è danneggiata ..."):
  // its data differ or cannot be read back.
  void VerificaScritti(const std::vector<TDatiScritti>& scritti) const;

  struct ArchivioAperto;

 private:
  explicit TLettoreArchivio(std::unique_ptr<ArchivioAperto> stato);
  // Entry `indice` as it lies in the file against `scritta` (VerificaScritti).
  void VerificaScritta(size_t indice, const TDatiScritti& scritta) const;
  // Calls `verifica` for every entry, in order on this reader and on readers of the same
  // archive on other threads; throws the error of the first entry that fails.
  void OgniVoce(const std::function<void(const TLettoreArchivio&, size_t)>& verifica) const;
  std::unique_ptr<ArchivioAperto> s_;
};
}  // namespace qp
