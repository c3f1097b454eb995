// The deflated content of a list of files, compressed ahead on every core while the archive
// writer takes it file by file and piece by piece, in order.
//
// Worker threads take the pieces in turn: each reads the next piece of the files in order
// with the file layer (cutting each file into pieces, CompressorePezzi.h, and keeping the CRC-32
// and size of what was read), then compresses and proves it beside the others (each piece
// inflated again and matched with its bytes, CompressorePezzi.h); the one consumer takes
// them in order. Reads never overlap, one piece after the other, whichever worker makes it.
// Memory stays bounded: at most `pezzi_in_volo` pieces are read and not yet taken, whatever the
// size of the files. With no thread to be had, the consumer reads and compresses each piece
// itself when it asks for it.
//
// A file is read once, to the size it had when opened: the bytes archived, their CRC and their
// size all come from that one reading.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <vector>

#include "backup/NomiBackup.h"
#include "platform/FileSystem.h"

namespace qp {

// Threads worth running for the backup's work: one per processor the process may run on
// (ProcessorCount), at most 8 (more compress and verify no faster on the machines the program
// runs on, and add to the memory in use).
int ThreadDiLavoro();

class TCompressoreParallelo {
 public:
  struct Opzioni {
    int lavoratori = 0;                 // threads that compress; 0: ThreadDiLavoro()
    size_t dimensione_pezzo = 4 << 20;  // bytes of a file compressed as one piece
    int pezzi_in_volo = 0;              // pieces read and not yet taken; 0: twice the workers
  };
  // For tests: called on every piece of file `file` (its index in the list) as deflated, on the
  // worker's thread, before the piece's proof, to damage it as a failing library or memory
  // would.
  using AlterazionePezzo =
      std::function<void(size_t file, bool ultimo, std::vector<unsigned char>& deflate)>;

  // Starts the workers at once on `file`, which the consumer will take in this order.
  TCompressoreParallelo(FileSystem& fs, std::vector<Path> file, Opzioni opzioni,
                        AlterazionePezzo altera = {});
  explicit TCompressoreParallelo(FileSystem& fs, std::vector<Path> file)
      : TCompressoreParallelo(fs, std::move(file), Opzioni{}) {}
  // Stops the workers and waits for them; pieces not taken are dropped.
  ~TCompressoreParallelo();
  TCompressoreParallelo(const TCompressoreParallelo&) = delete;
  TCompressoreParallelo& operator=(const TCompressoreParallelo&) = delete;

  struct Apertura {
    uint64_t dimensione = 0;  // when the file was opened
    bool con_data = false;    // its last modification is known
    std::time_t modificato = 0;
  };
  // Waits until file `indice` is open. Throws EInOutError ("Impossibile leggere il file
  // '...'.") when it cannot be opened. Files are taken in order: asking for a file gives up
  // the pieces of every earlier file that were not taken, and the reading of those files.
  Apertura Apri(size_t indice);

  // Moves the next deflated piece of file `indice` into `pezzo` and returns true; returns
  // false, with `pezzo` empty, once the file's stream is complete. Every piece was inflated
  // again and gave back exactly the bytes read (CompressorePezzi.h), so the whole stream
  // unpacks to the file's bytes as read. Throws EInOutError when the file cannot be read to its
  // end or a piece cannot be compressed, EBackupNonIntegro (ErroriBackup.h) naming the file
  // when a piece does not give back its bytes.
  // REQUIRES: Apri(indice) succeeded and no later file was asked for.
  bool Prossimo(size_t indice, std::vector<unsigned char>& pezzo);

  // Size and CRC-32 of the bytes read of file `indice`, the content its stream holds.
  // REQUIRES: Prossimo(indice) returned false.
  TImprontaBackup Letta(size_t indice) const;

  // The threads that compress, as chosen from the options.
  int Lavoratori() const;

  struct Lavorazione;

 private:
  std::unique_ptr<Lavorazione> s_;
};

}  // namespace qp
