// The backup archive written: a ZIP file holding the installation's data folders, made before
// any table file is touched. Through the platform file layer only (SorgentiZip.h); what it
// names and carries is in NomiBackup.h.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "backup/CompressoreParallelo.h"
#include "backup/NomiBackup.h"
#include "platform/FileSystem.h"

namespace qp {

// A new archive, written to `percorso` through the file layer when Chiudi is called. The path
// is the caller's own temporary: a file already there is overwritten. Until Chiudi succeeds
// nothing is final; a writer destroyed before, or a Chiudi that fails, leaves no file behind.
class TScrittoreArchivio {
 public:
  // `altera`, for tests, damages deflated pieces before their proof (CompressoreParallelo.h).
  TScrittoreArchivio(const Path& percorso, std::string testo,
                     TCompressoreParallelo::AlterazionePezzo altera = {});
  ~TScrittoreArchivio();
  TScrittoreArchivio(const TScrittoreArchivio&) = delete;
  TScrittoreArchivio& operator=(const TScrittoreArchivio&) = delete;

  void AggiungiCartella(const std::string& nome, const std::string& commento);
  // The file is read at Chiudi, once, to the size it has when opened there, and its
  // modification time kept. Unless DaMemorizzare(nome) it is deflated, ahead of the writing
  // and on every core (CompressoreParallelo.h), as an ordinary deflated entry; its headers are
  // those a level-9 deflate writes.
  void AggiungiFile(const std::string& nome, const Path& file, const std::string& commento);
  void ImpostaCommento(const std::string& commento);
  // Writes the archive and pushes it to the device. Throws EInOutError with the first failure
  // met in the archive's order (a file that cannot be read, a full disk), EBackupNonIntegro
  // (ErroriBackup.h) when a deflated piece does not give back the bytes read. The threads that
  // compress run only within this call. Memory in use stays a few pieces per core, whatever
  // the size of the files.
  void Chiudi();
  // What was handed over of each entry's data, in the archive's order (its entries' indexes),
  // for the archive's proof (TLettoreArchivio::VerificaScritti).
  // REQUIRES: Chiudi succeeded.
  std::vector<TDatiScritti> Scritti() const;

  struct ArchivioInScrittura;

 private:
  std::unique_ptr<ArchivioInScrittura> s_;
};

}  // namespace qp
