// A run held inside its first phase: the driver's backup waits, once entered on the worker,
// until the test lets it go on. The test, on the GUI thread, meanwhile looks at the window and
// acts on it. Shared by the Qt and the Win32 dialog tests.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "migration/driver/Conversione.h"
#include "platform/Application.h"
#include "platform/FileSystem.h"

namespace qp::test {

class FaseTrattenuta {
 public:
  // `alla_entrata` runs on the worker when the phase is entered, before it waits (the Win32
  // test sets an event there that its message loop waits on).
  explicit FaseTrattenuta(std::function<void()> alla_entrata = nullptr)
      : alla_entrata_(std::move(alla_entrata)) {}
  // REQUIRES: released (Rilascia) and no worker inside the phase any more.
  ~FaseTrattenuta() = default;
  FaseTrattenuta(const FaseTrattenuta&) = delete;
  FaseTrattenuta& operator=(const FaseTrattenuta&) = delete;

  // What the dialog is given to make its driver: one whose backup is held here.
  template <typename CreaDriver>
  CreaDriver Driver() {
    return [this](TApplication& applicazione, const Path& cartella, TVistaConversione& vista) {
      return std::make_unique<Conversione>(applicazione, cartella, vista, *this);
    };
  }

  // How many times a run entered the phase so far.
  int Entrate() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return entrate_;
  }
  // Lets every run held in the phase, and any later one, go on.
  void Rilascia() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      rilasciata_ = true;
    }
    cambiato_.notify_all();
  }

  // A box the phase shows before it waits, if not empty: shown from the worker.
  std::string box_all_entrata;

 private:
  class Conversione : public TConversione {
   public:
    Conversione(TApplication& applicazione, const Path& cartella, TVistaConversione& vista,
                FaseTrattenuta& fase)
        : TConversione(applicazione, cartella, vista), fase_(fase) {}
    bool CreaBackup() override {
      if (!fase_.box_all_entrata.empty()) {
        Applicazione().MessageBox(fase_.box_all_entrata, "Fase trattenuta");
      }
      fase_.Attendi();
      return TConversione::CreaBackup();
    }

   private:
    FaseTrattenuta& fase_;
  };

  void Attendi() {
    std::unique_lock<std::mutex> lock(mutex_);
    ++entrate_;
    if (alla_entrata_) alla_entrata_();
    cambiato_.wait(lock, [this] { return rilasciata_; });
  }

  std::function<void()> alla_entrata_;
  mutable std::mutex mutex_;
  std::condition_variable cambiato_;
  int entrate_ = 0;
  bool rilasciata_ = false;
};

}  // namespace qp::test
