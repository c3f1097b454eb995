/*
 * Remembers, during a run, how tables and files relate: which file a table's records came from,
 * which file holds a table's image, the readings kept by index, and the one save in hand. Tables
 * are known by address and files by their resolved name, compared with SameText. A save passes
 * from AffidaSalvataggio to ConcludiSalvataggio, and its image, and its origin if asked for, are
 * noted only once it has ended.
 */
#include "migration/driver/MemoriaFile.h"

#include <utility>

#include "engine/MemTable.h"
#include "migration/tables/SalvataggioInDisparte.h"
#include "platform/Text.h"

namespace qp {

namespace {

// A file named as it exists on disk.
std::string TestoRisolto(const Path& file) {
  return TextFromPath(CurrentFileSystem().Resolve(file));
}

// The size and modification time of a file, or a size of -1 when it cannot be read.
std::pair<int64_t, std::time_t> StatoFile(const Path& file) {
  std::pair<int64_t, std::time_t> stato{-1, 0};
  FileSystem& fs = CurrentFileSystem();
  // The size may have been read before the time failed, so it is set back to -1: a half-known
  // state counts as unreadable.
  if (!fs.FileSize(file, stato.first) || !fs.ModifiedTime(file, stato.second)) stato.first = -1;
  return stato;
}

}  // namespace

void TNoteImmagini::AnnotaImmagine(const TmtMemTable& tabella, const Path& file) {
  const auto [dimensione, modificato] = StatoFile(file);
  // A file that cannot be read gets no note, so each noted size is 0 or more.
  if (dimensione >= 0) note_.push_back({TestoRisolto(file), &tabella, dimensione, modificato});
}

bool TNoteImmagini::ImmagineInvariata(const TmtMemTable& tabella, const Path& file) const {
  const std::string testo = TestoRisolto(file);
  for (const TNota& nota : note_) {
    if (nota.tabella == &tabella && SameText(nota.file, testo)) {
      // The file must still have the size and time it was noted with. One that can no longer be
      // read gives -1, which matches no note.
      const auto [dimensione, modificato] = StatoFile(file);
      return dimensione == nota.dimensione && modificato == nota.modificato;
    }
  }
  return false;
}

void TNoteImmagini::DimenticaTabella(const TmtMemTable& tabella) {
  std::erase_if(note_, [&](const TNota& nota) { return nota.tabella == &tabella; });
}

void TNoteImmagini::DimenticaFile(const Path& file) {
  const std::string testo = TestoRisolto(file);
  std::erase_if(note_, [&](const TNota& nota) { return SameText(nota.file, testo); });
}

TMemoriaFile::TMemoriaFile() = default;
TMemoriaFile::~TMemoriaFile() = default;

// A save in hand is dropped without noting its image or origin.
void TMemoriaFile::Azzera() {
  salvataggio_in_corso_.reset();
  origine_dopo_salvataggio_ = false;
  file_dei_record_.clear();
  immagini_note_.Svuota();
  letture_del_controllo_.clear();
}

// Leaves the kept readings and the save in hand alone, so that save still adds its notes when it
// is concluded.
void TMemoriaFile::DimenticaTabelleEFile() {
  file_dei_record_.clear();
  immagini_note_.Svuota();
}

void TMemoriaFile::RicordaOrigine(const TmtMemTable& tabella, const Path& file) {
  file_dei_record_[&tabella] = TestoRisolto(file);
}

void TMemoriaFile::DimenticaOrigine(const TmtMemTable& tabella) {
  file_dei_record_.erase(&tabella);
}

// A table with no remembered origin holds no file's records, so the answer is false.
bool TMemoriaFile::ContieneRecordDi(const TmtMemTable& tabella, const Path& file) const {
  const auto it = file_dei_record_.find(&tabella);
  return it != file_dei_record_.end() && SameText(it->second, TestoRisolto(file));
}

// Forgetting comes first, so a table and a file each have at most one note. With A noted for X and
// B for Y, noting A for Y drops both and leaves only A for Y. If the file cannot be read, the old
// notes are gone all the same.
void TMemoriaFile::RicordaImmagine(const TmtMemTable& tabella, const Path& file) {
  immagini_note_.DimenticaTabella(tabella);
  immagini_note_.DimenticaFile(file);
  immagini_note_.AnnotaImmagine(tabella, file);
}

bool TMemoriaFile::ImmagineNota(const TmtMemTable& tabella, const Path& file) const {
  return immagini_note_.ImmagineInvariata(tabella, file);
}

// Drops the image note only; the table's origin stays until DimenticaOrigine.
void TMemoriaFile::DimenticaTabella(const TmtMemTable& tabella) {
  immagini_note_.DimenticaTabella(tabella);
}

void TMemoriaFile::DimenticaFile(const Path& file) { immagini_note_.DimenticaFile(file); }

void TMemoriaFile::TieniLettura(size_t indice, std::unique_ptr<TmtMemTable> letta) {
  letture_del_controllo_[indice] = std::move(letta);
}

// REQUIRES: a reading kept under `indice` and not yet taken, since the lookup is not checked. The
// caller becomes its owner.
std::unique_ptr<TmtMemTable> TMemoriaFile::PrendiLettura(size_t indice) {
  const auto it = letture_del_controllo_.find(indice);
  std::unique_ptr<TmtMemTable> letta = std::move(it->second);
  letture_del_controllo_.erase(it);
  return letta;
}

// Any earlier save must be concluded first, or it would be replaced with its notes never made. The
// path is read before the move, which leaves `salvataggio` null.
void TMemoriaFile::AffidaSalvataggio(std::unique_ptr<TSalvataggioInDisparte> salvataggio,
                                     bool origine) {
  file_in_salvataggio_ = TestoRisolto(salvataggio->Percorso());
  origine_dopo_salvataggio_ = origine;
  salvataggio_in_corso_ = std::move(salvataggio);
}

// REQUIRES: a save in hand.
const Path& TMemoriaFile::FileInSalvataggio() const { return salvataggio_in_corso_->Percorso(); }

const TmtMemTable* TMemoriaFile::TabellaInSalvataggio() const {
  return salvataggio_in_corso_ ? &salvataggio_in_corso_->Tabella() : nullptr;
}

// Sharing either the table or the file with the save in hand is enough to give false.
bool TMemoriaFile::AccantoAlSalvataggio(const TmtMemTable& tabella, const Path& file) const {
  return !salvataggio_in_corso_ || (&salvataggio_in_corso_->Tabella() != &tabella &&
                                    !SameText(file_in_salvataggio_, TestoRisolto(file)));
}

void TMemoriaFile::ConcludiSalvataggio() {
  if (!salvataggio_in_corso_) return;
  // The save and its flag are taken out before the wait, so if Attendi throws, none is left in
  // hand and nothing is noted.
  const std::unique_ptr<TSalvataggioInDisparte> concluso = std::move(salvataggio_in_corso_);
  const bool origine = std::exchange(origine_dopo_salvataggio_, false);
  concluso->Attendi();
  // Must follow the wait: the note takes the file's size and time, which have to be those of the
  // finished file.
  RicordaImmagine(concluso->Tabella(), concluso->Percorso());
  if (origine) RicordaOrigine(concluso->Tabella(), concluso->Percorso());
}

}  // namespace qp
