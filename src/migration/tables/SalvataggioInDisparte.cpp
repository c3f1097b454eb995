#include "migration/tables/SalvataggioInDisparte.h"

#include <utility>

#include "engine/MemTable.h"

namespace qp {

bool TSalvataggioInDisparte::Possibile(TmtMemTable& tabella, const TmtBinaryStreamFormat& formato) {
  return tabella.CanSaveOnAnotherThread() && !formato.OnBeforeSave && !formato.OnAfterSave &&
         !formato.OnCompress;
}

TSalvataggioInDisparte::TSalvataggioInDisparte(TmtMemTable& tabella, Path percorso,
                                               const TmtBinaryStreamFormat& formato)
    : tabella_(tabella), percorso_(std::move(percorso)), formato_(nullptr) {
  // The flag sets, and the binary format's own settings, which Assign leaves out.
  formato_.Assign(&formato);
  formato_.sfUsingIndex = formato.sfUsingIndex;
  formato_.SetBufferSize(formato.BufferSize());
  salvataggio_ =
      std::make_unique<Task>([this] { tabella_.SaveToFileViaFormat(percorso_, &formato_); });
}

void TSalvataggioInDisparte::Attendi() { salvataggio_->Wait(); }

}  // namespace qp
