#include "migration/tables/SalvataggioInDisparte.h"

#include <utility>

#include "engine/FastPaths.h"
#include "engine/MemTable.h"

namespace qp {

bool TSalvataggioInDisparte::Possibile(TmtMemTable& tabella, const TmtBinaryStreamFormat& formato) {
  return tabella.CanSaveOnAnotherThread() && !FormatObservesSave(formato);
}

TSalvataggioInDisparte::TSalvataggioInDisparte(TmtMemTable& tabella, Path percorso,
                                               const TmtBinaryStreamFormat& formato)
    : tabella_(tabella), percorso_(std::move(percorso)), formato_(nullptr) {
  formato_.AssignSettings(formato);
  fatto_ = std::async(std::launch::async,
                      [this] { tabella_.SaveToFileViaFormat(percorso_, &formato_); });
}

void TSalvataggioInDisparte::Attendi() { fatto_.get(); }

}  // namespace qp
