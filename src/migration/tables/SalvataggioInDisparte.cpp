#include "migration/tables/SalvataggioInDisparte.h"

#include <exception>
#include <utility>

#include "engine/FastPaths.h"
#include "engine/Finally.h"
#include "engine/MemTable.h"

namespace qp {

bool TSalvataggioInDisparte::Possibile(TmtMemTable& tabella, const TmtBinaryStreamFormat& formato) {
  TmtProgressEvent avanzamento = std::exchange(tabella.OnProgress, nullptr);
  Finally restituisci([&] { tabella.OnProgress = std::move(avanzamento); });
  return tabella.CanSaveOnAnotherThread() && !FormatObservesSave(formato);
}

TSalvataggioInDisparte::TSalvataggioInDisparte(TmtMemTable& tabella, Path percorso,
                                               const TmtBinaryStreamFormat& formato)
    : tabella_(tabella), percorso_(std::move(percorso)), formato_(nullptr) {
  formato_.AssignSettings(formato);
  if (tabella_.OnProgress) {
    // The handler belongs to the caller's thread (a window, a console): the save only notes
    // what it would be told, for Attendi.
    avanzamento_ = std::exchange(tabella_.OnProgress, nullptr);
    avanzamento_preso_ = true;
    tabella_.OnProgress = [this](TDataSet*, int percento, TmtProgressCode codice) {
      riportati_.push_back({percento, codice});
    };
  }
  try {
    salvataggio_ =
        std::make_unique<Task>([this] { tabella_.SaveToFileViaFormat(percorso_, &formato_); });
  } catch (...) {
    RestituisciAvanzamento();
    throw;
  }
}

TSalvataggioInDisparte::~TSalvataggioInDisparte() {
  salvataggio_.reset();  // waits for the save
  RestituisciAvanzamento();
}

void TSalvataggioInDisparte::RestituisciAvanzamento() {
  if (!avanzamento_preso_) return;
  avanzamento_preso_ = false;
  tabella_.OnProgress = std::move(avanzamento_);
}

void TSalvataggioInDisparte::Attendi() {
  std::exception_ptr errore;
  try {
    salvataggio_->Wait();
  } catch (...) {
    errore = std::current_exception();
  }
  // The progress the save noted is told on this thread, before its error if it failed.
  RestituisciAvanzamento();
  const std::vector<TAvanzamento> riportati = std::exchange(riportati_, {});
  for (const TAvanzamento& a : riportati) tabella_.Progress(a.percento, a.codice);
  if (errore) std::rethrow_exception(errore);
}

}  // namespace qp
