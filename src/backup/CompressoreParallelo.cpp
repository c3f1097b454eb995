#include "backup/CompressoreParallelo.h"

#include <libdeflate.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>

#include "backup/CompressorePezzi.h"
#include "platform/Exceptions.h"
#include "platform/Processors.h"
#include "platform/Text.h"

namespace qp {

namespace {

constexpr int kThreadMassimi = 8;

struct Pezzo {
  size_t file = 0;
  std::vector<unsigned char> dati;  // as read; dropped once compressed
  bool ultimo = false;
  std::vector<unsigned char> compresso;
  bool pronto = false;  // compressed, or failed with `errore`
  std::string errore;
};

struct FileInLettura {
  Path percorso;
  enum class Fase { InAttesa, Aperto, Fallito } fase = Fase::InAttesa;
  CompressoreParallelo::Apertura apertura;
  // Read and not yet taken by the consumer, in order; shared with the worker compressing one.
  std::deque<std::shared_ptr<Pezzo>> pezzi;
  bool letto = false;  // the reading ended: every piece is in `pezzi`, or `errore` says why not
  std::string errore;
  Impronta impronta;  // of the bytes read, once read completely
};

}  // namespace

int ThreadDiLavoro() {
  const int core = ProcessorCount();
  return std::clamp(core, 1, kThreadMassimi);
}

struct CompressoreParallelo::Stato {
  Stato(FileSystem& sistema, std::vector<Path> percorsi, Opzioni opzioni);

  FileSystem& fs;
  size_t dimensione_pezzo;
  int lavoratori;
  int in_volo_massimi;

  std::mutex mutex;
  std::condition_variable cambiato;  // any change below; every waiter checks its own condition
  std::vector<FileInLettura> file;
  std::deque<std::shared_ptr<Pezzo>> da_comprimere;
  int in_volo = 0;       // pieces being read, or read and not yet taken
  size_t richiesto = 0;  // files before this one were given up by the consumer
  bool fermo = false;
  std::vector<std::thread> thread;

  void Leggi();
  void LeggiFile(size_t indice);
  void LeggiPezzi(size_t indice, FileHandle& handle);
  void Comprimi();
  void Ferma();
};

CompressoreParallelo::Stato::Stato(FileSystem& sistema, std::vector<Path> percorsi, Opzioni opzioni)
    : fs(sistema), dimensione_pezzo(std::max<size_t>(opzioni.dimensione_pezzo, 1)) {
  lavoratori = opzioni.lavoratori > 0 ? opzioni.lavoratori : ThreadDiLavoro();
  in_volo_massimi = opzioni.pezzi_in_volo > 0 ? opzioni.pezzi_in_volo : 2 * lavoratori;
  file.resize(percorsi.size());
  for (size_t i = 0; i < percorsi.size(); ++i) file[i].percorso = std::move(percorsi[i]);
}

void CompressoreParallelo::Stato::Leggi() {
  for (size_t i = 0; i < file.size(); ++i) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (fermo) return;
    }
    LeggiFile(i);
  }
}

void CompressoreParallelo::Stato::LeggiFile(size_t indice) {
  FileInLettura& f = file[indice];
  // Ends the reading of the file, with `errore` when it failed.
  const auto termina = [&](std::string errore) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (f.fase == FileInLettura::Fase::InAttesa) f.fase = FileInLettura::Fase::Fallito;
      f.errore = std::move(errore);
      f.letto = true;
    }
    cambiato.notify_all();
  };
  try {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (indice < richiesto) {  // given up before it was opened
        f.letto = true;
        return;
      }
    }
    const auto handle = fs.Open(f.percorso, FileMode::OpenRead);
    const int64_t dimensione = handle ? handle->Size() : -1;
    if (dimensione < 0) {
      throw EInOutError("Impossibile leggere il file " + Virgolettato(TextFromPath(f.percorso)) +
                        ".");
    }
    Apertura apertura;
    apertura.dimensione = static_cast<uint64_t>(dimensione);
    apertura.con_data = fs.ModifiedTime(f.percorso, apertura.modificato);
    {
      std::lock_guard<std::mutex> lock(mutex);
      f.apertura = apertura;
      f.fase = FileInLettura::Fase::Aperto;
    }
    cambiato.notify_all();
    LeggiPezzi(indice, *handle);
  } catch (const Exception& e) {
    termina(e.Message());
  } catch (const std::bad_alloc&) {
    termina("Memoria insufficiente per leggere il file " + Virgolettato(TextFromPath(f.percorso)) +
            ".");
  } catch (const std::exception& e) {
    termina("Impossibile leggere il file " + Virgolettato(TextFromPath(f.percorso)) + " (" +
            e.what() + ").");
  }
}

void CompressoreParallelo::Stato::LeggiPezzi(size_t indice, FileHandle& handle) {
  FileInLettura& f = file[indice];
  const uint64_t dimensione = f.apertura.dimensione;
  uint64_t letti = 0;
  uint32_t crc = 0;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex);
      cambiato.wait(lock, [&] { return fermo || indice < richiesto || in_volo < in_volo_massimi; });
      if (fermo || indice < richiesto) {
        f.letto = true;
        return;
      }
      ++in_volo;
    }
    // The place just taken is given back unless the piece reaches the consumer's queue.
    bool consegnato = false;
    struct Posto {
      Stato& s;
      const bool& consegnato;
      ~Posto() {
        if (consegnato) return;
        {
          std::lock_guard<std::mutex> lock(s.mutex);
          --s.in_volo;
        }
        s.cambiato.notify_all();
      }
    } posto{*this, consegnato};

    auto pezzo = std::make_shared<Pezzo>();
    pezzo->file = indice;
    const size_t voluti =
        static_cast<size_t>(std::min<uint64_t>(dimensione_pezzo, dimensione - letti));
    pezzo->dati.resize(voluti);
    const int64_t n = handle.Read(pezzo->dati.data(), static_cast<int64_t>(voluti));
    if (n < 0) {
      throw EInOutError("Impossibile leggere il file " + Virgolettato(TextFromPath(f.percorso)) +
                        ".");
    }
    pezzo->dati.resize(static_cast<size_t>(n));
    crc = libdeflate_crc32(crc, pezzo->dati.data(), pezzo->dati.size());
    letti += static_cast<uint64_t>(n);
    // A file that shrank ends where its reading ends; one that grew ends at the size it had
    // when opened, which is what its entry announces.
    pezzo->ultimo = static_cast<size_t>(n) < voluti || letti == dimensione;
    const bool ultimo = pezzo->ultimo;
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (indice < richiesto) {
        f.letto = true;
        return;
      }
      da_comprimere.push_back(pezzo);
      f.pezzi.push_back(std::move(pezzo));
      consegnato = true;
      if (ultimo) {
        f.impronta = {letti, crc};
        f.letto = true;
      }
    }
    cambiato.notify_all();
    if (ultimo) return;
  }
}

void CompressoreParallelo::Stato::Comprimi() {
  // Without a compressor of its own (no memory for it) a worker still takes pieces and fails
  // them, so the consumer is told instead of waiting for ever.
  std::unique_ptr<CompressorePezzi> compressore;
  try {
    compressore = std::make_unique<CompressorePezzi>();
  } catch (const std::exception&) {
  }
  for (;;) {
    std::shared_ptr<Pezzo> pezzo;
    Path percorso;
    {
      std::unique_lock<std::mutex> lock(mutex);
      cambiato.wait(lock, [&] { return fermo || !da_comprimere.empty(); });
      if (fermo) return;
      pezzo = std::move(da_comprimere.front());
      da_comprimere.pop_front();
      if (pezzo->file < richiesto) continue;  // given up: nobody will take it
      percorso = file[pezzo->file].percorso;
    }
    std::vector<unsigned char> compresso;
    std::string errore;
    try {
      if (!compressore) throw std::bad_alloc();
      compresso = compressore->Comprimi(pezzo->dati.data(), pezzo->dati.size(), pezzo->ultimo);
    } catch (const std::bad_alloc&) {
      errore = "Memoria insufficiente per comprimere il file " +
               Virgolettato(TextFromPath(percorso)) + ".";
    } catch (const std::exception& e) {
      errore = "Impossibile comprimere il file " + Virgolettato(TextFromPath(percorso)) + " (" +
               e.what() + ").";
    }
    std::vector<unsigned char>().swap(pezzo->dati);
    {
      std::lock_guard<std::mutex> lock(mutex);
      pezzo->compresso = std::move(compresso);
      pezzo->errore = std::move(errore);
      pezzo->pronto = true;
    }
    cambiato.notify_all();
  }
}

void CompressoreParallelo::Stato::Ferma() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    fermo = true;
  }
  cambiato.notify_all();
  for (std::thread& t : thread) {
    if (t.joinable()) t.join();
  }
}

CompressoreParallelo::CompressoreParallelo(FileSystem& fs, std::vector<Path> file, Opzioni opzioni)
    : s_(std::make_unique<Stato>(fs, std::move(file), opzioni)) {
  try {
    s_->thread.reserve(static_cast<size_t>(s_->lavoratori) + 1);
    s_->thread.emplace_back([s = s_.get()] { s->Leggi(); });
    for (int i = 0; i < s_->lavoratori; ++i) {
      s_->thread.emplace_back([s = s_.get()] { s->Comprimi(); });
    }
  } catch (...) {
    s_->Ferma();
    throw;
  }
}

CompressoreParallelo::~CompressoreParallelo() { s_->Ferma(); }

int CompressoreParallelo::Lavoratori() const { return s_->lavoratori; }

CompressoreParallelo::Apertura CompressoreParallelo::Apri(size_t indice) {
  std::unique_lock<std::mutex> lock(s_->mutex);
  if (indice >= s_->file.size() || indice < s_->richiesto) {
    throw std::logic_error("file chiesto fuori ordine al compressore");
  }
  if (indice > s_->richiesto) {
    for (size_t i = s_->richiesto; i < indice; ++i) {
      s_->in_volo -= static_cast<int>(s_->file[i].pezzi.size());
      s_->file[i].pezzi.clear();
    }
    s_->richiesto = indice;
    s_->cambiato.notify_all();
  }
  FileInLettura& f = s_->file[indice];
  s_->cambiato.wait(lock, [&] { return f.fase != FileInLettura::Fase::InAttesa; });
  if (f.fase == FileInLettura::Fase::Fallito) throw EInOutError(f.errore);
  return f.apertura;
}

bool CompressoreParallelo::Prossimo(size_t indice, std::vector<unsigned char>& pezzo) {
  std::unique_lock<std::mutex> lock(s_->mutex);
  FileInLettura& f = s_->file.at(indice);
  s_->cambiato.wait(lock, [&] { return f.pezzi.empty() ? f.letto : f.pezzi.front()->pronto; });
  pezzo.clear();
  if (f.pezzi.empty()) {
    if (!f.errore.empty()) throw EInOutError(f.errore);
    return false;
  }
  const std::shared_ptr<Pezzo> preso = std::move(f.pezzi.front());
  f.pezzi.pop_front();
  --s_->in_volo;
  lock.unlock();
  s_->cambiato.notify_all();
  if (!preso->errore.empty()) throw EInOutError(preso->errore);
  pezzo = std::move(preso->compresso);
  return true;
}

Impronta CompressoreParallelo::Letta(size_t indice) const {
  std::lock_guard<std::mutex> lock(s_->mutex);
  return s_->file.at(indice).impronta;
}

}  // namespace qp
