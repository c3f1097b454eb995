// A table's save to its file on a thread of its own, so that the caller can go on with other
// tables meanwhile: the import copies the next file's records while the last converted file is
// written and pushed to the disk.
#pragma once

#include <memory>
#include <vector>

#include "engine/BinaryStreamFormat.h"
#include "engine/MemTable.h"
#include "platform/FileSystem.h"
#include "platform/Tasks.h"

namespace qp {

class TSalvataggioInDisparte {
 public:
  // Whether `tabella` may be saved through `formato` on another thread: nothing but the save
  // can reach the table (TmtCustomMemTable::CanSaveOnAnotherThread), and the format calls no
  // handler of its own, so that a copy of its settings writes what it would write. The table's
  // progress handler does not count: the save does not call it on its thread, it keeps what it
  // reports for Attendi.
  static bool Possibile(TmtMemTable& tabella, const TmtBinaryStreamFormat& formato);

  // Starts saving `tabella` to `percorso` as SaveToFileViaFormat does, through a format with
  // `formato`'s settings. Until Attendi has returned or the object is gone, the caller must
  // leave the table, its store and the file alone (the table's OnProgress is the save's
  // meanwhile). REQUIRES: Possibile(tabella, formato). When no thread can be had, the save is
  // made before the constructor returns; what it threw still waits for Attendi.
  TSalvataggioInDisparte(TmtMemTable& tabella, Path percorso, const TmtBinaryStreamFormat& formato);
  // Waits for the save and gives the table its progress handler back; what the save threw or
  // reported is then dropped.
  ~TSalvataggioInDisparte();
  TSalvataggioInDisparte(const TSalvataggioInDisparte&) = delete;
  TSalvataggioInDisparte& operator=(const TSalvataggioInDisparte&) = delete;

  // Waits for the save to end, gives the table its progress handler back and calls it, on
  // this thread, with every report the save made, in order, as a save in place would have;
  // then throws what the save threw. Once only.
  void Attendi();

  TmtMemTable& Tabella() const { return tabella_; }
  const Path& Percorso() const { return percorso_; }

 private:
  struct TAvanzamento {
    int percento;
    TmtProgressCode codice;
  };
  void RestituisciAvanzamento();

  TmtMemTable& tabella_;
  const Path percorso_;
  TmtBinaryStreamFormat formato_;
  // The table's own progress handler while the save has it, and what the save reported (on
  // its thread; read here once it has ended).
  TmtProgressEvent avanzamento_;
  bool avanzamento_preso_ = false;
  std::vector<TAvanzamento> riportati_;
  // Last, so that it is the first to go: its destruction waits for the thread, which uses the
  // members above.
  std::unique_ptr<Task> salvataggio_;
};

}  // namespace qp
