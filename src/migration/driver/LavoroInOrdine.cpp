#include "migration/driver/LavoroInOrdine.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace qp {

namespace {

// The items in flight and the threads that work on them. Every member but the threads is
// guarded by `mutex`; a result's place is written by one worker and read by the caller only
// when `pronto` says so, under the lock each time.
class Lavoratori {
 public:
  Lavoratori(size_t quanti, size_t profondita, const std::function<void(size_t, size_t)>& lavoro)
      : quanti_(quanti), profondita_(profondita), lavoro_(lavoro), posti_(profondita) {}
  ~Lavoratori() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      fermo_ = true;
    }
    cambiato_.notify_all();
    for (std::thread& t : thread_) t.join();
  }
  Lavoratori(const Lavoratori&) = delete;
  Lavoratori& operator=(const Lavoratori&) = delete;

  // Starts up to `quanti` threads; how many could be had.
  size_t Avvia(int quanti) {
    for (int k = 0; k < quanti; ++k) {
      try {
        thread_.emplace_back([this] { Lavora(); });
      } catch (const std::system_error&) {
        break;  // fewer threads
      }
    }
    return thread_.size();
  }

  // Waits until item `indice`'s work is done, then takes it with `prendi` (or throws what the
  // work threw). REQUIRES: called for every item in order.
  void Prendi(size_t indice, const std::function<void(size_t, size_t)>& prendi) {
    Posto& posto = posti_[indice % profondita_];
    std::exception_ptr errore;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      cambiato_.wait(lock, [&] { return posto.pronto; });
      posto.pronto = false;
      errore = std::exchange(posto.errore, nullptr);
      if (errore) fermo_ = true;  // nothing after a failed item is begun
    }
    if (errore) std::rethrow_exception(errore);
    prendi(indice, indice % profondita_);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      turno_ = indice + 1;  // its place is free again
    }
    cambiato_.notify_all();
  }

 private:
  struct Posto {
    bool pronto = false;
    std::exception_ptr errore;
  };

  void Lavora() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      cambiato_.wait(
          lock, [&] { return fermo_ || prossimo_ >= quanti_ || prossimo_ < turno_ + profondita_; });
      if (fermo_ || prossimo_ >= quanti_) return;
      const size_t indice = prossimo_++;
      lock.unlock();
      std::exception_ptr errore;
      try {
        lavoro_(indice, indice % profondita_);
      } catch (...) {
        errore = std::current_exception();
      }
      lock.lock();
      Posto& posto = posti_[indice % profondita_];
      posto.pronto = true;
      posto.errore = errore;
      cambiato_.notify_all();
    }
  }

  const size_t quanti_;
  const size_t profondita_;
  const std::function<void(size_t, size_t)>& lavoro_;
  std::mutex mutex_;
  std::condition_variable cambiato_;  // any change; every waiter checks its own condition
  std::vector<Posto> posti_;
  size_t prossimo_ = 0;  // the first item nobody has begun
  size_t turno_ = 0;     // the item whose turn it is to be taken
  bool fermo_ = false;
  std::vector<std::thread> thread_;  // last: they start once everything they use is made
};

}  // namespace

void EseguiInOrdine(size_t quanti, int lavoratori, size_t profondita,
                    const std::function<void(size_t, size_t)>& lavoro,
                    const std::function<void(size_t, size_t)>& prendi) {
  if (lavoratori > 1 && quanti > 1) {
    Lavoratori pool(quanti, profondita, lavoro);
    if (pool.Avvia(lavoratori) > 0) {
      for (size_t indice = 0; indice < quanti; ++indice) pool.Prendi(indice, prendi);
      return;
    }
  }
  for (size_t indice = 0; indice < quanti; ++indice) {
    lavoro(indice, 0);
    prendi(indice, 0);
  }
}

}  // namespace qp
