// A table's save to its file on a thread of its own, so that the caller can go on with other
// tables meanwhile: the import copies the next file's records while the last converted file is
// written and pushed to the disk.
#pragma once

#include <memory>

#include "engine/BinaryStreamFormat.h"
#include "platform/FileSystem.h"
#include "platform/Tasks.h"

namespace qp {

class TmtMemTable;

class TSalvataggioInDisparte {
 public:
  // Whether `tabella` may be saved through `formato` on another thread: nothing but the save
  // can reach the table (TmtCustomMemTable::CanSaveOnAnotherThread), and the format calls no
  // handler of its own, so that a copy of its settings writes what it would write.
  static bool Possibile(TmtMemTable& tabella, const TmtBinaryStreamFormat& formato);

  // Starts saving `tabella` to `percorso` as SaveToFileViaFormat does, through a format with
  // `formato`'s settings. Until Attendi has returned or the object is gone, the caller must
  // leave the table, its store and the file alone. REQUIRES: Possibile(tabella, formato).
  // When no thread can be had, the save is made before the constructor returns; what it threw
  // still waits for Attendi.
  TSalvataggioInDisparte(TmtMemTable& tabella, Path percorso, const TmtBinaryStreamFormat& formato);
  // Waits for the save; what it threw is then dropped.
  ~TSalvataggioInDisparte() = default;
  TSalvataggioInDisparte(const TSalvataggioInDisparte&) = delete;
  TSalvataggioInDisparte& operator=(const TSalvataggioInDisparte&) = delete;

  // Waits for the save to end and throws what it threw. Once only.
  void Attendi();

  TmtMemTable& Tabella() const { return tabella_; }
  const Path& Percorso() const { return percorso_; }

 private:
  TmtMemTable& tabella_;
  const Path percorso_;
  TmtBinaryStreamFormat formato_;
  // Last, so that it is the first to go: its destruction waits for the thread, which uses the
  // members above.
  std::unique_ptr<Task> salvataggio_;
};

}  // namespace qp
