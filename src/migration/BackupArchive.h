// The backup archive: a ZIP file holding the installation's data folders, and the one place
// that knows its format. The writer makes the backup; the reader serves the backup (to judge
// and verify an archive that is already there) and `restore`. Both go through the platform
// file layer only: libzip sees bytes, never a path, so names resolve as on Windows and a
// failing file system reaches the archive exactly as it would in the field.
//
// What an archive of this program carries: entries named relative to the installation folder
// with "/" ("Tabelle/Clienti.dat", folders ending with "/"), each with a comment naming the
// installation it was taken from, and the archive comment title + "_" + program version.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/FileSystem.h"

namespace qp {

inline constexpr char kNomeArchivioBackup[] = "TarvelonicaBackup1.1.0.qbz";
// The data folders, in the order they are archived, spelled as the system spells them.
inline constexpr std::array<const char*, 3> kCartelleBackup = {"Tabelle", "AllegatiObbligatori",
                                                               "Presets"};
inline constexpr char kVersioneProgramma[] = "1.0.1";

// The archive comment: the application title, "_", the program version.
std::string CommentoBackup(const std::string& titolo);
// True for the comment of a backup of this program, of any version ("Quenipor_...").
bool CommentoDiBackup(std::string_view commento);

// The name of the `numero`-th backup archive in one folder: 1 is "TarvelonicaBackup1.1.0.qbz",
// the next ones "TarvelonicaBackup1.1.0 (2).qbz", "TarvelonicaBackup1.1.0 (3).qbz", ...
std::string NomeArchivioBackup(int numero);
// The number of a name NomeArchivioBackup gives (letter case ignored, as Windows matches
// names); 0 for any other name.
int NumeroArchivioBackup(std::string_view nome);

// The comment every entry carries: the installation's folder, as its canonical path.
std::string CommentoOrigine(const Path& cartella_canonica);
// True when an entry comment names the installation whose canonical folder is given. The
// folder named is compared by its canonical path, not its text, so the same installation
// reached through a link or another letter case is recognised, also in archives of the
// previous release, whose comments carry the path as it was given.
bool StessaOrigine(FileSystem& fs, std::string_view commento, const Path& cartella_canonica);
// The path an entry comment names (Windows-1252, for messages); empty when it names none.
std::string TestoOrigine(std::string_view commento);

// Files stored without compression: those whose suffix says they are already compressed
// (gif, png, z, zip, zoo, arc, lzh, arj, taz, tgz, lha, letter case ignored).
bool DaMemorizzare(std::string_view nome);

// What identifies a file's content in an archive.
struct Impronta {
  uint64_t dimensione = 0;
  uint32_t crc = 0;
  bool operator==(const Impronta&) const = default;
};
// Size and CRC-32 of a file, read through the file layer; false when it cannot be read.
bool ImprontaFile(FileSystem& fs, const Path& file, Impronta& impronta);

// One entry as the archive's central directory records it.
struct VoceArchivio {
  std::string nome;  // UTF-8 as stored, "/"-separated; a folder's name ends with "/"
  bool cartella = false;
  Impronta impronta;     // recorded size and CRC-32 (0 for folders)
  std::string commento;  // the entry comment's bytes
};

// An archive opened read only. Opening reads the whole central directory (and checks that it
// is consistent); the entries' data are read on demand. Every failure is an EInOutError whose
// message names the archive by `testo`, the path as the user reads it (Windows-1252).
class LettoreArchivio {
 public:
  // The archive at `percorso`, read through the file layer.
  static std::unique_ptr<LettoreArchivio> ApriFile(const Path& percorso, std::string testo);
  // An archive in memory. REQUIRES: `byte` outlives the reader.
  static std::unique_ptr<LettoreArchivio> ApriMemoria(std::string_view byte, std::string testo);
  ~LettoreArchivio();
  LettoreArchivio(const LettoreArchivio&) = delete;
  LettoreArchivio& operator=(const LettoreArchivio&) = delete;

  const std::string& Testo() const;
  const std::string& Commento() const;
  const std::vector<VoceArchivio>& Voci() const;

  // Unpacks entry `indice`, handing its bytes in order to `destinazione`, and checks them
  // against the recorded size and CRC. Throws EInOutError ("la voce '...' è danneggiata ...")
  // when the data cannot be read or differ; `destinazione` may throw to stop.
  void Leggi(size_t indice, const std::function<void(const char*, size_t)>& destinazione) const;
  // Reads every entry back as Leggi does, on every core: other threads open the archive
  // again (by its path, or the same bytes in memory) and take their share of the entries.
  // Throws the error of the first damaged entry in the archive's order.
  void VerificaDati() const;

  struct Stato;

 private:
  explicit LettoreArchivio(std::unique_ptr<Stato> stato);
  std::unique_ptr<Stato> s_;
};

// A new archive, written to `percorso` through the file layer when Chiudi is called. The path
// is the caller's own temporary: a file already there is overwritten. Until Chiudi succeeds
// nothing is final; a writer destroyed before, or a Chiudi that fails, leaves no file behind.
class ScrittoreArchivio {
 public:
  ScrittoreArchivio(const Path& percorso, std::string testo);
  ~ScrittoreArchivio();
  ScrittoreArchivio(const ScrittoreArchivio&) = delete;
  ScrittoreArchivio& operator=(const ScrittoreArchivio&) = delete;

  void AggiungiCartella(const std::string& nome, const std::string& commento);
  // The file is read at Chiudi, once, to the size it has when opened there, and its
  // modification time kept. Unless DaMemorizzare(nome) it is deflated, ahead of the writing
  // and on every core (CompressoreParallelo.h), as an ordinary deflated entry; its headers are
  // those a level-9 deflate writes.
  void AggiungiFile(const std::string& nome, const Path& file, const std::string& commento);
  void ImpostaCommento(const std::string& commento);
  // Writes the archive and pushes it to the device. Throws EInOutError with the first failure
  // met in the archive's order (a file that cannot be read, a full disk). The threads that
  // compress run only within this call. Memory in use stays a few pieces per core, whatever
  // the size of the files.
  void Chiudi();

  struct Stato;

 private:
  std::unique_ptr<Stato> s_;
};

}  // namespace qp
