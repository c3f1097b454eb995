/*
 * Collects the entries of a new ZIP archive and writes them in one go when it is closed. The
 * adding methods give libzip sources that point to objects kept in ArchivioInScrittura; file data
 * are read later, when zip_close inside Chiudi calls back into them. Files to deflate are also
 * listed for the parallel compressor, which Chiudi starts just before zip_close and stops just
 * after. The index libzip gives an entry is its place in `voci`, from which Scritti reports what
 * was handed over. The order is therefore entries and archive comment, then Chiudi, then Scritti.
 */
#include "backup/ScrittoreArchivio.h"

#include <deque>
#include <exception>
#include <stdexcept>
#include <utility>

#include "backup/SorgentiZip.h"
#include "platform/Exceptions.h"
#include "platform/Text.h"

namespace qp {

using namespace archivio;

// What libzip's callbacks work on while the archive is open. The order of the members matters:
// `sorgente` is built from `fs`, `testo` and `esito`, so it follows them, and `zip`, the last, is
// destroyed first, while the sources that zip_discard still calls exist.
struct TScrittoreArchivio::ArchivioInScrittura {
  ArchivioInScrittura(const Path& percorso, std::string testo_archivio,
                      TCompressoreParallelo::AlterazionePezzo alterazione)
      : fs(CurrentFileSystem()),
        testo(std::move(testo_archivio)),
        altera(std::move(alterazione)),
        sorgente(fs, percorso, true, testo, esito) {}

  FileSystem& fs;
  std::string testo;
  TCompressoreParallelo::AlterazionePezzo altera;
  TEsitoZip esito;
  // The sources outlive the archive object, which calls back into them until it is gone.
  TSorgenteArchivio sorgente;
  // Deques, because libzip keeps the address of each source and emplace_back on a deque does not
  // move the elements already there.
  std::deque<TSorgenteFile> file;        // stored as they are
  std::deque<TSorgenteDeflate> deflate;  // deflated by `compressore`
  std::vector<Path> da_comprimere;       // the files of `deflate`, in the archive's order
  // Every entry by its index: its name and, for a deflated file, its source.
  std::vector<std::pair<std::string, const TSorgenteDeflate*>> voci;
  // Runs only while the archive is written; its threads are stopped before Chiudi returns.
  std::unique_ptr<TCompressoreParallelo> compressore;
  ZipPtr zip;

  EInOutError ErroreZip() const {
    return EInOutError("Impossibile preparare l'archivio di backup " + Virgolettato(testo) + " (" +
                       std::string(zip_strerror(zip.get())) + ").");
  }
  // Entry `indice`, just added, is the next one.
  void Aggiunta(zip_int64_t indice, const std::string& nome, const TSorgenteDeflate* compressa) {
    // Scritti relies on index and position being the same: the first entry gets 0 while `voci` is
    // empty, the second gets 1.
    if (static_cast<size_t>(indice) != voci.size()) {
      throw std::logic_error("voce aggiunta fuori ordine all'archivio");
    }
    voci.emplace_back(nome, compressa);
  }
  void ImpostaCommentoVoce(zip_int64_t indice, const std::string& commento) {
    if (zip_file_set_comment(zip.get(), static_cast<zip_uint64_t>(indice), commento.data(),
                             static_cast<zip_uint16_t>(commento.size()), ZIP_FL_ENC_UTF_8) < 0) {
      throw ErroreZip();
    }
  }
};

TScrittoreArchivio::TScrittoreArchivio(const Path& percorso, std::string testo,
                                       TCompressoreParallelo::AlterazionePezzo altera)
    : s_(std::make_unique<ArchivioInScrittura>(percorso, std::move(testo), std::move(altera))) {
  TErroreZip errore;
  zip_source_t* src = zip_source_function_create(CallbackArchivio, &s_->sorgente, &errore.error);
  // The file is created when zip_close begins to write, so a failure here leaves nothing to
  // remove.
  s_->zip = ApriDaSorgente(src, ZIP_CREATE | ZIP_TRUNCATE, errore);
  if (!s_->zip) {
    throw EInOutError("Impossibile creare l'archivio di backup " + Virgolettato(s_->testo) + " (" +
                      errore.Testo() + ").");
  }
}

TScrittoreArchivio::~TScrittoreArchivio() {
  // Null after a successful Chiudi, whose file must stay. Otherwise the archive goes first,
  // because freeing its source closes the file that is then removed.
  if (s_->zip) {
    s_->zip.reset();  // discarded: nothing was written
    s_->fs.RemoveFile(s_->sorgente.percorso);
  }
}

void TScrittoreArchivio::AggiungiCartella(const std::string& nome, const std::string& commento) {
  const zip_int64_t indice = zip_dir_add(s_->zip.get(), nome.c_str(), ZIP_FL_ENC_UTF_8);
  if (indice < 0) throw s_->ErroreZip();
  s_->Aggiunta(indice, nome, nullptr);
  s_->ImpostaCommentoVoce(indice, commento);
}

void TScrittoreArchivio::AggiungiFile(const std::string& nome, const Path& file,
                                      const std::string& commento) {
  zip_t* za = s_->zip.get();
  const bool memorizza = DaMemorizzare(nome);
  zip_source_t* src = nullptr;
  const TSorgenteDeflate* compressa = nullptr;
  if (memorizza) {
    auto& sorgente = s_->file.emplace_back(s_->fs, file, s_->esito);
    src = zip_source_function(za, CallbackFile, &sorgente);
  } else {
    // The size before push_back is the index this file is about to get in `da_comprimere`. The
    // source refers to the pointer, not to the compressor, which is made later in Chiudi.
    auto& sorgente = s_->deflate.emplace_back(s_->compressore, s_->da_comprimere.size(), s_->esito);
    s_->da_comprimere.push_back(file);
    src = zip_source_function(za, CallbackDeflate, &sorgente);
    compressa = &sorgente;
  }
  if (src == nullptr) throw s_->ErroreZip();
  const zip_int64_t indice = zip_file_add(za, nome.c_str(), src, ZIP_FL_ENC_UTF_8);
  if (indice < 0) {
    // zip_file_add takes over the source only when it succeeds.
    zip_source_free(src);
    throw s_->ErroreZip();
  }
  s_->Aggiunta(indice, nome, compressa);
  s_->ImpostaCommentoVoce(indice, commento);
  // A deflated file's source hands over deflated bytes and says so; libzip copies them.
  if (memorizza &&
      zip_set_file_compression(za, static_cast<zip_uint64_t>(indice), ZIP_CM_STORE, 0) < 0) {
    throw s_->ErroreZip();
  }
}

void TScrittoreArchivio::ImpostaCommento(const std::string& commento) {
  if (zip_set_archive_comment(s_->zip.get(), commento.data(),
                              static_cast<zip_uint16_t>(commento.size())) < 0) {
    throw s_->ErroreZip();
  }
}

void TScrittoreArchivio::Chiudi() {
  zip_t* za = s_->zip.get();
  // Must exist before zip_close, whose callbacks dereference it.
  s_->compressore = std::make_unique<TCompressoreParallelo>(
      s_->fs, s_->da_comprimere, TCompressoreParallelo::Opzioni{}, s_->altera);
  const int chiuso = zip_close(za);
  s_->compressore.reset();  // after a failure its threads may still be reading ahead
  if (chiuso < 0) {
    // A failed zip_close does not free the archive: its error text can still be read, and the
    // destructor will discard it and remove the file. The words recorded by a source are preferred
    // to libzip's, as they name the file concerned.
    if (s_->esito.non_integro) throw EBackupNonIntegro(s_->esito.errore);
    const std::string dettaglio = zip_strerror(za);
    throw EInOutError(!s_->esito.errore.empty()
                          ? s_->esito.errore
                          : "Impossibile scrivere l'archivio di backup " + Virgolettato(s_->testo) +
                                " (" + dettaglio + ").");
  }
  static_cast<void>(s_->zip.release());  // closed, and freed by libzip
  // Without entries libzip asks for a removal instead of a commit and still reports success, so
  // `scritto` is what tells the two apart.
  if (!s_->sorgente.scritto) {
    throw EInOutError("L'archivio di backup " + Virgolettato(s_->testo) +
                      " non \xE8 stato scritto: nessuna voce.");
  }
}

std::vector<TDatiScritti> TScrittoreArchivio::Scritti() const {
  std::vector<TDatiScritti> scritti;
  scritti.reserve(s_->voci.size());
  for (const auto& [nome, deflate] : s_->voci) {
    TDatiScritti voce{nome, deflate != nullptr, {}};
    // Totals left by LeggiDeflate; folders and stored files keep 0 and 0.
    if (deflate != nullptr) voce.grezzi = {deflate->compressi, deflate->crc_compressi};
    scritti.push_back(std::move(voce));
  }
  return scritti;
}

}  // namespace qp
