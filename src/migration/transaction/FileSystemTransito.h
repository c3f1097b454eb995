// The file system a run works through, so that the archive is never half-converted: under the
// data folders nothing is written, renamed or removed on disk while the run goes on. Every
// change there lands in a staging folder and in a logical map; every read sees that logical
// view (what the run wrote, renamed and removed, over the files on disk). At the end the map
// is the list of changes a commit applies in one go (GiornaleConversione.h), or that is simply
// dropped, the archive untouched.
//
// Paths outside the data folders (the backup, the error log, the marker) reach the file system
// underneath unchanged. Names under the data folders are matched as Windows matches them
// (WindowsNameKey); a new name keeps the spelling of the write that made it.
//
// It also guards the originals the run read: the first time the run opens, renames, replaces
// or removes an original, its content hash, size and modification time are recorded (and,
// where reading denies other writers, a read-only handle is kept open on it until
// ChiudiOriginali or the end), so that a change made behind the run's back by another program
// can be found before the commit.
//
// Every method may be called from several threads at once for different files (a save on its
// own thread while the backup reads ahead on others). A handle on a staged file is a real
// handle on the staging file: reads and writes through it take no lock of this object.
//
// What it does not do: a real folder under the data folders is never removed (RemoveDirectory
// removes only a folder the run made itself); a file under the data folders is never moved
// out of them (a rename across their border into them is taken, out of them refused).
#pragma once

#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/FileSystem.h"

namespace qp {

// The content of a file as recorded: XXH3 128-bit hash (32 hexadecimal digits), size and
// last modification.
struct TContenutoFile {
  std::string hash;
  int64_t dimensione = 0;
  std::time_t modificato = 0;
  bool operator==(const TContenutoFile& o) const {
    return hash == o.hash && dimensione == o.dimensione;  // the time is not the content
  }
};

// The hash of the whole file at `percorso` read through `fs`; nullopt when it cannot be read.
std::optional<TContenutoFile> ContenutoFile(FileSystem& fs, const Path& percorso);

// One change the commit must make under the data folders.
struct TModifica {
  enum class Tipo {
    Cartella,    // `destinazione` is a folder the run made: to be created
    Nuovo,       // `sorgente` (a staged file) goes to `destinazione`, where nothing is
    Sostituito,  // `sorgente` (a staged file) replaces the original at `destinazione`
    Rinominato,  // the original `sorgente` goes to `destinazione` (replacing what is there)
    Rimosso,     // the original at `destinazione` goes
  };
  Tipo tipo;
  Path destinazione;         // the logical name, as spelled on disk or by the write that made it
  Path sorgente;             // Nuovo, Sostituito: the staged file; Rinominato: the original's path
  bool sostituisce = false;  // Rinominato: an original is at `destinazione` and is replaced
};

// An original that is no longer as the run found it.
struct TOriginaleCambiato {
  enum class Come { Modificato, Scomparso, Comparso };
  Path percorso;
  Come come;
};

class TFileSystemTransito final : public FileSystem {
 public:
  // `cartelle_protette`: the data folders (absolute, below `installazione`); `transito`: the
  // staging folder (absolute, outside the data folders; made when the first file is staged).
  // `disco` must outlive this object.
  TFileSystemTransito(FileSystem& disco, const Path& installazione,
                      std::vector<Path> cartelle_protette, const Path& transito);
  ~TFileSystemTransito() override;
  TFileSystemTransito(const TFileSystemTransito&) = delete;
  TFileSystemTransito& operator=(const TFileSystemTransito&) = delete;

  // FileSystem, on the logical view below the data folders.
  std::unique_ptr<FileHandle> Open(const Path& path, FileMode mode) override;
  FileKind Kind(const Path& path, bool follow_links = true) override;
  bool RenameNoReplace(const Path& from, const Path& to) override;
  bool RenameReplace(const Path& from, const Path& to) override;
  bool RemoveFile(const Path& path) override;
  bool RemoveDirectory(const Path& path) override;
  bool CreateDirectories(const Path& path) override;
  bool ReadDirectory(const Path& folder, std::vector<DirEntry>& entries) override;
  bool ModifiedTime(const Path& path, std::time_t& modified) override;
  bool FileSize(const Path& path, int64_t& size) override;
  Path Resolve(const Path& path) override;
  Path Canonical(const Path& path) override;
  std::unique_ptr<FileHandle> CreateNewFile(const Path& path) override;
  // These ask the file system underneath about the real path.
  std::string WhyNotReplaceable(const Path& path) override;
  std::string WhyFailed(const Path& path) override;
  bool IsReadOnly(const Path& path) override;
  // Refused (false) for a file under the data folders, which does not change before the commit.
  bool ClearReadOnly(const Path& path) override;
  bool CopyAttributes(const Path& from, const Path& to) override;
  bool FreeSpace(const Path& folder, int64_t& bytes) override;
  bool SyncDirectory(const Path& folder) override;
  bool OpenReadDeniesWriters() override;

  // Whether `path` is at or below one of the data folders.
  bool Protetto(const Path& path) const;

  // The changes the commit must make, by logical name (folders first, parents before
  // children). A staged file with the very content of the original it replaces is no change.
  // REQUIRES: no handle on a staged file is still being written.
  std::vector<TModifica> Modifiche();

  // Every recorded original hashed again, and every name the run found missing looked at
  // again: those that changed, went or appeared since.
  std::vector<TOriginaleCambiato> OriginaliCambiati();

  // What was recorded of the original at `path` (its real path) when the run first touched
  // it; nullopt for a file never touched.
  std::optional<TContenutoFile> Impronta(const Path& path);

  // Closes the handles kept open on the originals (before a commit moves them, where the
  // platform would refuse that, and at the end).
  void ChiudiOriginali();

  const Path& Transito() const { return transito_; }

  // For a trial, whose staged files are dropped and never committed: their syncs do nothing.
  void SenzaSync() { senza_sync_ = true; }
  const Path& Installazione() const { return installazione_; }

 private:
  // A name below the data folders whose logical state differs from the disk.
  struct Voce {
    enum class Tipo {
      Transito,   // a file the run wrote: `sorgente` is its staged file
      Originale,  // an original renamed here: `sorgente` is its real path
      Assente,    // the original of this name is logically gone
    };
    Tipo tipo;
    Path nome;  // the logical name, spelled
    Path sorgente;
  };
  // An original as the run first found it.
  struct Originale {
    Path reale;
    TContenutoFile impronta;
    std::unique_ptr<FileHandle> presa;  // read-only, where that keeps other writers away
  };
  // What a name stands for in the run's view of the disk.
  enum class Presenza { Mancante, File, Cartella, Altro };

  std::string Chiave(const Path& path) const;
  bool ProtettaChiave(const std::string& chiave) const;
  static Path Normale(const Path& path);

  // All of these REQUIRE mutex_ held.
  Presenza PresenzaDi(const std::string& chiave, const Path& path, bool follow_links,
                      const Voce** voce = nullptr);
  Path NomeLogico(const Path& path);
  Path ResolveLocked(const Path& path);
  bool CartellaLogica(const Path& path);
  bool CreaCartella(const Path& normale);
  void Imposta(const std::string& chiave, Voce voce);
  void Togli(const std::string& chiave, const Path& nome);
  Path NuovoTransito();
  std::unique_ptr<FileHandle> CreaTransito(const Path& file);
  void LasciaTransito(const Path& file);
  bool Rinomina(const Path& from, const Path& to, bool replace);

  // Records the original at the real path `reale` if it is not yet. Called holding mutex_
  // through `lock`; reads the file without it.
  void CustodisciLocked(std::unique_lock<std::mutex>& lock, const Path& reale);

  // Where the bytes of what `path` (below the data folders) names now lie: a staged file, a
  // renamed original, or the path itself; nullopt when it names nothing, or a folder the run
  // made.
  std::optional<Path> FileReale(const Path& path);
  // A staged file's handle as the caller gets it.
  std::unique_ptr<FileHandle> Consegna(std::unique_ptr<FileHandle> handle);

  FileSystem& disco_;  // the file system underneath: the originals, the staging folder, the rest
  bool senza_sync_ = false;
  const Path installazione_;
  const std::vector<Path> protette_;
  const Path transito_;
  std::vector<std::string> chiavi_protette_;

  std::mutex mutex_;
  std::map<std::string, Voce> voci_;            // by key: names whose state differs from disk
  std::map<std::string, Path> cartelle_;        // by key: folders the run made
  std::map<std::string, Originale> originali_;  // by key of the real path
  std::map<std::string, Path> mancanti_;        // by key: names the run found missing
  int64_t prossimo_ = 0;                        // the number of the next staged file
  int64_t cartella_pronta_ = -1;                // the last folder of staged files made
};

}  // namespace qp
