// What a run remembers of its tables and files between the phases, so that it neither loses a
// record nor does work twice:
//   - which file's records each table holds (a table is saved to a file only while it holds
//     that file's records);
//   - which files are known to hold exactly a table's image through the save format (the run
//     wrote or compared them and has changed neither since), so a save or a load can skip them;
//   - the records the check step read of the files the import rewrites (that reading is the
//     run's one reading of such a file);
//   - the one save running on a thread of its own.
// Files are told apart by the path the file system in force resolves them to, ignoring letter
// case as Windows does; tables by identity. The object owns the kept records and the save in
// progress; the tables it names belong to the data modules and must outlive it.
//
// Used by the driver's thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/FileSystem.h"

namespace qp {

class TmtMemTable;
class TSalvataggioInDisparte;

// Notes of files as they were when a table's image was known to be in them: the file's
// resolved name, its size and its time of modification. A note holds while the file still has
// that size and time.
class TNoteImmagini {
 public:
  // Notes `file` as it is now for `tabella`; nothing when the file cannot be read.
  void AnnotaImmagine(const TmtMemTable& tabella, const Path& file);
  // True when a note of `tabella` on `file` exists and the file has not changed since.
  bool ImmagineInvariata(const TmtMemTable& tabella, const Path& file) const;
  void DimenticaTabella(const TmtMemTable& tabella);
  void DimenticaFile(const Path& file);
  // Forgets the notes of every table for which `stesso(tabella)` is true.
  template <typename Predicato>
  void DimenticaSe(Predicato stesso) {
    std::erase_if(note_, [&](const TNota& n) { return stesso(*n.tabella); });
  }
  void Svuota() { note_.clear(); }

 private:
  struct TNota {
    std::string file;
    const TmtMemTable* tabella;
    int64_t dimensione;
    std::time_t modificato;
  };
  std::vector<TNota> note_;
};

class TMemoriaFile {
 public:
  TMemoriaFile();
  ~TMemoriaFile();  // waits for a save still running, dropping its error
  TMemoriaFile(const TMemoriaFile&) = delete;
  TMemoriaFile& operator=(const TMemoriaFile&) = delete;

  // Forgets everything and waits for a save still running (its error dropped): a run starts
  // from the files.
  void Azzera();
  // Forgets which records the tables hold and which images are known, keeping the records the
  // check step read: what a failed run left in the tables belongs to no file any more.
  void DimenticaTabelleEFile();

  // --- Which file's records a table holds.
  void RicordaOrigine(const TmtMemTable& tabella, const Path& file);
  // The table holds no file's records (it is being filled, or a load failed part-way).
  void DimenticaOrigine(const TmtMemTable& tabella);
  bool ContieneRecordDi(const TmtMemTable& tabella, const Path& file) const;

  // --- Files known to hold a table's image.
  // `file` now holds exactly `tabella`'s image: what was known of either before is forgotten
  // (a table holds one file's records, a file one table's image).
  void RicordaImmagine(const TmtMemTable& tabella, const Path& file);
  bool ImmagineNota(const TmtMemTable& tabella, const Path& file) const;
  // The table has changed, or the file is about to be written.
  void DimenticaTabella(const TmtMemTable& tabella);
  void DimenticaFile(const Path& file);

  // --- Records the check step kept, by the plan's file index.
  void TieniLettura(size_t indice, std::unique_ptr<TmtMemTable> letta);
  bool HaLettura(size_t indice) const { return letture_del_controllo_.contains(indice); }
  // Hands over the kept records. REQUIRES: HaLettura(indice).
  std::unique_ptr<TmtMemTable> PrendiLettura(size_t indice);

  // --- The save on a thread of its own: at most one at a time.
  // Takes over a save just started. When `origine`, the table holds the file's records once the
  // save has succeeded. REQUIRES: no save in progress.
  void AffidaSalvataggio(std::unique_ptr<TSalvataggioInDisparte> salvataggio, bool origine);
  bool SalvataggioInCorso() const { return salvataggio_in_corso_ != nullptr; }
  // The file of the save in progress. REQUIRES: SalvataggioInCorso().
  const Path& FileInSalvataggio() const;
  // The table of the save in progress, or null.
  const TmtMemTable* TabellaInSalvataggio() const;
  // From now on the table of the save in progress holds that file's records once it succeeds.
  void OrigineDopoSalvataggio() { origine_dopo_salvataggio_ = true; }
  // Whether work on `tabella` and `file` may go on beside the save in progress: another table
  // and another file (always, when no save is in progress).
  bool AccantoAlSalvataggio(const TmtMemTable& tabella, const Path& file) const;
  // Waits for the save in progress, if any, and records what a save in place would have: the
  // file holds the table's image, and the table the file's records when so told. Throws what
  // the save threw, with nothing recorded; either way no save is in progress afterwards.
  void ConcludiSalvataggio();

 private:
  std::map<const TmtMemTable*, std::string> file_dei_record_;
  TNoteImmagini immagini_note_;
  std::map<size_t, std::unique_ptr<TmtMemTable>> letture_del_controllo_;
  std::unique_ptr<TSalvataggioInDisparte> salvataggio_in_corso_;
  std::string file_in_salvataggio_;
  bool origine_dopo_salvataggio_ = false;
};

}  // namespace qp
