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
  if (!fs.FileSize(file, stato.first) || !fs.ModifiedTime(file, stato.second)) stato.first = -1;
  return stato;
}

}  // namespace

void TNoteImmagini::Annota(const TmtMemTable& tabella, const Path& file) {
  const auto [dimensione, modificato] = StatoFile(file);
  if (dimensione >= 0) note_.push_back({TestoRisolto(file), &tabella, dimensione, modificato});
}

bool TNoteImmagini::Vale(const TmtMemTable& tabella, const Path& file) const {
  const std::string testo = TestoRisolto(file);
  for (const TNota& nota : note_) {
    if (nota.tabella == &tabella && SameText(nota.file, testo)) {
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

void TMemoriaFile::Azzera() {
  in_disparte_.reset();
  origine_in_disparte_ = false;
  origine_.clear();
  immagini_.Svuota();
  lette_.clear();
}

void TMemoriaFile::DimenticaTabelleEFile() {
  origine_.clear();
  immagini_.Svuota();
}

void TMemoriaFile::RicordaOrigine(const TmtMemTable& tabella, const Path& file) {
  origine_[&tabella] = TestoRisolto(file);
}

void TMemoriaFile::DimenticaOrigine(const TmtMemTable& tabella) { origine_.erase(&tabella); }

bool TMemoriaFile::ContieneRecordDi(const TmtMemTable& tabella, const Path& file) const {
  const auto it = origine_.find(&tabella);
  return it != origine_.end() && SameText(it->second, TestoRisolto(file));
}

void TMemoriaFile::RicordaImmagine(const TmtMemTable& tabella, const Path& file) {
  immagini_.DimenticaTabella(tabella);
  immagini_.DimenticaFile(file);
  immagini_.Annota(tabella, file);
}

bool TMemoriaFile::ImmagineNota(const TmtMemTable& tabella, const Path& file) const {
  return immagini_.Vale(tabella, file);
}

void TMemoriaFile::DimenticaTabella(const TmtMemTable& tabella) {
  immagini_.DimenticaTabella(tabella);
}

void TMemoriaFile::DimenticaFile(const Path& file) { immagini_.DimenticaFile(file); }

void TMemoriaFile::TieniLettura(size_t indice, std::unique_ptr<TmtMemTable> letta) {
  lette_[indice] = std::move(letta);
}

void TMemoriaFile::LasciaLetture() { lette_.clear(); }

std::unique_ptr<TmtMemTable> TMemoriaFile::PrendiLettura(size_t indice) {
  const auto it = lette_.find(indice);
  std::unique_ptr<TmtMemTable> letta = std::move(it->second);
  lette_.erase(it);
  return letta;
}

void TMemoriaFile::AffidaSalvataggio(std::unique_ptr<TSalvataggioInDisparte> salvataggio,
                                     bool origine) {
  file_in_disparte_ = TestoRisolto(salvataggio->Percorso());
  origine_in_disparte_ = origine;
  in_disparte_ = std::move(salvataggio);
}

const Path& TMemoriaFile::FileInSalvataggio() const { return in_disparte_->Percorso(); }

const TmtMemTable* TMemoriaFile::TabellaInSalvataggio() const {
  return in_disparte_ ? &in_disparte_->Tabella() : nullptr;
}

bool TMemoriaFile::AccantoAlSalvataggio(const TmtMemTable& tabella, const Path& file) const {
  return !in_disparte_ ||
         (&in_disparte_->Tabella() != &tabella && !SameText(file_in_disparte_, TestoRisolto(file)));
}

void TMemoriaFile::ConcludiSalvataggio() {
  if (!in_disparte_) return;
  const std::unique_ptr<TSalvataggioInDisparte> concluso = std::move(in_disparte_);
  const bool origine = std::exchange(origine_in_disparte_, false);
  concluso->Attendi();
  RicordaImmagine(concluso->Tabella(), concluso->Percorso());
  if (origine) RicordaOrigine(concluso->Tabella(), concluso->Percorso());
}

}  // namespace qp
