#include "backup/CompressoreParallelo.h"

#include <libdeflate.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <new>
#include <stdexcept>
#include <string>

#include "backup/CompressorePezzi.h"
#include "backup/ErroriBackup.h"
#include "platform/Exceptions.h"
#include "platform/Processors.h"
#include "platform/Tasks.h"
#include "platform/Text.h"

namespace qp {

namespace {

constexpr int kThreadMassimi = 8;

// One piece of one file, or that file's failure. The first piece of a file carries its opening.
struct Pezzo {
  size_t file = 0;
  bool primo = false;   // the file's first: `aperto` and `apertura` say how its opening went
  bool aperto = false;  // the file could be opened (`apertura`)
  TCompressoreParallelo::Apertura apertura;
  std::vector<unsigned char> dati;  // as read; dropped once compressed
  bool ultimo = false;              // the file's last piece: `impronta` is of the whole file
  TImprontaBackup impronta;
  std::vector<unsigned char> compresso;
  std::exception_ptr errore;  // the file (or this piece) failed here: an EInOutError
};

// Where the reading of the files is. Touched only in the reading turn of a piece, one piece
// after the other in order, whichever worker reads it.
struct Lettura {
  size_t file = 0;  // the file being read, or the next to open
  std::unique_ptr<FileHandle> handle;
  uint64_t dimensione = 0;
  uint64_t letti = 0;
  uint32_t crc = 0;
};

}  // namespace

int ThreadDiLavoro() { return std::clamp(ProcessorCount(), 1, kThreadMassimi); }

struct TCompressoreParallelo::Lavorazione {
  Lavorazione(FileSystem& fs, std::vector<Path> percorsi, Opzioni opzioni, AlterazionePezzo altera);

  // Makes piece lavoro.Index(): reads it in its turn, then compresses it.
  Made Fai(PipelineWork& lavoro, Pezzo& pezzo);
  // Reads the next piece into `pezzo`; false when there is no file left to read.
  bool LeggiPezzo(Pezzo& pezzo);
  // Compresses the piece read into `pezzo` with the compressor of `lavoratore`.
  void Comprimi(int lavoratore, Pezzo& pezzo);
  // Takes the next piece, which the consumer holds until it takes another.
  void Prendi();
  PipelineOptions OpzioniPezzi() const;

  FileSystem& fs;
  const std::vector<Path> file;
  const size_t dimensione_pezzo;
  const int lavoratori;
  const int in_volo_massimi;
  const AlterazionePezzo altera_pezzo;

  // Files before this one were given up by the consumer: their reading ends.
  std::atomic<size_t> richiesto{0};
  Lettura lettura;
  // One per worker (0: the consumer's thread), made when it first compresses.
  std::vector<std::unique_ptr<TCompressorePezzi>> compressori;

  // The consumer's side: the piece it holds, whether its bytes were handed over, and how the
  // opening of the file asked for last went (asked again, it answers the same).
  Pezzo* corrente = nullptr;
  bool consegnato = false;
  size_t aperto = SIZE_MAX;
  Apertura apertura;
  std::exception_ptr apertura_fallita;
  std::vector<TImprontaBackup> impronte;

  // Last: its threads use everything above.
  OrderedPipeline<Pezzo> pezzi;
};

TCompressoreParallelo::Lavorazione::Lavorazione(FileSystem& sistema, std::vector<Path> percorsi,
                                                Opzioni opzioni, AlterazionePezzo altera)
    : fs(sistema),
      file(std::move(percorsi)),
      dimensione_pezzo(std::max<size_t>(opzioni.dimensione_pezzo, 1)),
      lavoratori(opzioni.lavoratori > 0 ? opzioni.lavoratori : ThreadDiLavoro()),
      in_volo_massimi(opzioni.pezzi_in_volo > 0 ? opzioni.pezzi_in_volo : 2 * lavoratori),
      altera_pezzo(std::move(altera)),
      compressori(static_cast<size_t>(lavoratori) + 1),
      impronte(file.size()),
      pezzi(OrderedPipeline<Pezzo>::kUnbounded, OpzioniPezzi(),
            [this](PipelineWork& lavoro, Pezzo& p) { return Fai(lavoro, p); }) {}

Made TCompressoreParallelo::Lavorazione::Fai(PipelineWork& lavoro, Pezzo& p) {
  p.compresso.clear();
  p.errore = nullptr;
  bool letto = false;
  const bool in_turno = lavoro.InTurn([&] {
    letto = LeggiPezzo(p);
    // No piece after the last of the last file (nor after one that found none left).
    if (!letto || (p.file + 1 == file.size() && (p.ultimo || p.errore))) lavoro.Last();
  });
  if (in_turno && letto && !p.errore) Comprimi(lavoro.Worker(), p);
  return Made::kDone;
}

PipelineOptions TCompressoreParallelo::Lavorazione::OpzioniPezzi() const {
  PipelineOptions opzioni;
  opzioni.workers = lavoratori;
  opzioni.depth = static_cast<size_t>(in_volo_massimi);
  return opzioni;
}

bool TCompressoreParallelo::Lavorazione::LeggiPezzo(Pezzo& p) {
  Lettura& l = lettura;
  if (const size_t chiesto = richiesto.load(); l.file < chiesto) {  // given up
    l.handle.reset();
    l.file = chiesto;
  }
  if (l.file >= file.size()) return false;
  const Path& percorso = file[l.file];
  p.file = l.file;
  p.primo = !l.handle;
  p.aperto = false;
  p.ultimo = false;
  p.dati.clear();
  // Ends the reading of the file: with its last piece, or with `errore`.
  const auto termina = [&](std::exception_ptr errore) {
    p.errore = std::move(errore);
    p.ultimo = !p.errore;
    if (p.ultimo) p.impronta = {l.letti, l.crc};
    l.handle.reset();
    ++l.file;
  };
  try {
    if (!l.handle) {
      auto handle = fs.Open(percorso, FileMode::OpenRead);
      const int64_t dimensione = handle ? handle->Size() : -1;
      if (dimensione < 0) {
        throw EInOutError("Impossibile leggere il file " + Virgolettato(TextFromPath(percorso)) +
                          ".");
      }
      p.apertura = {};
      p.apertura.dimensione = static_cast<uint64_t>(dimensione);
      p.apertura.con_data = fs.ModifiedTime(percorso, p.apertura.modificato);
      p.aperto = true;
      l.handle = std::move(handle);
      l.dimensione = p.apertura.dimensione;
      l.letti = 0;
      l.crc = 0;
    }
    const size_t voluti =
        static_cast<size_t>(std::min<uint64_t>(dimensione_pezzo, l.dimensione - l.letti));
    p.dati.resize(voluti);
    const int64_t n = l.handle->Read(p.dati.data(), static_cast<int64_t>(voluti));
    if (n < 0)
      throw EInOutError("Impossibile leggere il file " + Virgolettato(TextFromPath(percorso)) +
                        ".");
    p.dati.resize(static_cast<size_t>(n));
    l.crc = libdeflate_crc32(l.crc, p.dati.data(), p.dati.size());
    l.letti += static_cast<uint64_t>(n);
    // A file that shrank ends where its reading ends; one that grew ends at the size it had
    // when opened, which is what its entry announces.
    if (static_cast<size_t>(n) < voluti || l.letti == l.dimensione) termina(nullptr);
  } catch (const Exception&) {
    termina(std::current_exception());
  } catch (const std::bad_alloc&) {
    termina(std::make_exception_ptr(EInOutError("Memoria insufficiente per leggere il file " +
                                                Virgolettato(TextFromPath(percorso)) + ".")));
  } catch (const std::exception& e) {
    termina(std::make_exception_ptr(EInOutError("Impossibile leggere il file " +
                                                Virgolettato(TextFromPath(percorso)) + " (" +
                                                e.what() + ").")));
  }
  return true;
}

void TCompressoreParallelo::Lavorazione::Comprimi(int lavoratore, Pezzo& p) {
  const Path& percorso = file[p.file];
  try {
    std::unique_ptr<TCompressorePezzi>& compressore = compressori[static_cast<size_t>(lavoratore)];
    if (!compressore) compressore = std::make_unique<TCompressorePezzi>();
    TCompressorePezzi::Alterazione altera;
    if (altera_pezzo) {
      altera = [&](std::vector<unsigned char>& deflate) {
        altera_pezzo(p.file, p.ultimo, deflate);
      };
    }
    // Only the compressed bytes wait for the consumer: the bytes read are dropped.
    p.compresso = compressore->Comprimi(p.dati, p.ultimo, altera);
  } catch (const std::bad_alloc&) {
    p.errore = std::make_exception_ptr(EInOutError("Memoria insufficiente per comprimere il file " +
                                                   Virgolettato(TextFromPath(percorso)) + "."));
  } catch (const EBackupNonIntegro&) {
    p.errore = std::make_exception_ptr(
        EBackupNonIntegro("la compressione del file " + Virgolettato(TextFromPath(percorso)) +
                          " non restituisce i byte letti dal disco."));
  } catch (const std::exception& e) {
    p.errore = std::make_exception_ptr(EInOutError("Impossibile comprimere il file " +
                                                   Virgolettato(TextFromPath(percorso)) + " (" +
                                                   e.what() + ")."));
  }
}

void TCompressoreParallelo::Lavorazione::Prendi() {
  corrente = &pezzi.Take();
  consegnato = false;
}

TCompressoreParallelo::TCompressoreParallelo(FileSystem& fs, std::vector<Path> file,
                                             Opzioni opzioni, AlterazionePezzo altera)
    : s_(std::make_unique<Lavorazione>(fs, std::move(file), opzioni, std::move(altera))) {}

TCompressoreParallelo::~TCompressoreParallelo() = default;

int TCompressoreParallelo::Lavoratori() const { return s_->lavoratori; }

TCompressoreParallelo::Apertura TCompressoreParallelo::Apri(size_t indice) {
  Lavorazione& s = *s_;
  if (indice != s.aperto) {
    if (indice >= s.file.size() || (s.aperto != SIZE_MAX && indice < s.aperto)) {
      throw std::logic_error("file chiesto fuori ordine al compressore");
    }
    s.richiesto.store(indice);
    // The pieces of the files given up, read before the reading heard of it, are dropped.
    do {
      s.Prendi();
    } while (s.corrente->file < indice);
    s.aperto = indice;
    s.apertura = s.corrente->apertura;
    s.apertura_fallita = s.corrente->aperto ? nullptr : s.corrente->errore;
  }
  if (s.apertura_fallita) std::rethrow_exception(s.apertura_fallita);
  return s.apertura;
}

bool TCompressoreParallelo::Prossimo(size_t indice, std::vector<unsigned char>& pezzo) {
  Lavorazione& s = *s_;
  pezzo.clear();
  if (s.corrente == nullptr || s.corrente->file != indice) {
    throw std::logic_error("pezzo chiesto di un file non aperto al compressore");
  }
  for (;;) {
    if (s.corrente->errore) std::rethrow_exception(s.corrente->errore);
    if (!s.consegnato) {
      pezzo = std::move(s.corrente->compresso);
      s.consegnato = true;
      if (s.corrente->ultimo) s.impronte[indice] = s.corrente->impronta;
      return true;
    }
    if (s.corrente->ultimo) return false;
    s.Prendi();
  }
}

TImprontaBackup TCompressoreParallelo::Letta(size_t indice) const {
  return s_->impronte.at(indice);
}

}  // namespace qp
