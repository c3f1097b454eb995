// What a backup archive of this program is called and what it carries, apart from its bytes:
// entries named relative to the installation folder with "/" ("Tabelle/Clienti.dat", folders
// ending with "/"), each with a comment naming the installation it was taken from, and the
// archive comment title + "_" + program version; which files are stored as they are; and the
// size and CRC-32 by which an entry's content is known.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "backup/Installazione.h"
#include "platform/FileSystem.h"

namespace qp {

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
struct TImprontaBackup {
  uint64_t dimensione = 0;
  uint32_t crc = 0;
  bool operator==(const TImprontaBackup&) const = default;
};
// What the writer of an archive handed over of one entry's data, as the data lie in the file,
// to prove the file once written without unpacking it (TLettoreArchivio::VerificaScritti).
struct TDatiScritti {
  std::string nome;  // the entry's name, UTF-8 as stored
  // Deflated by the backup: `grezzi` is the size and CRC-32 of the deflate stream as handed
  // over. Otherwise the entry is a folder, or a file stored as it is, whose data are what its
  // recorded size and CRC say.
  bool deflate = false;
  TImprontaBackup grezzi;
};

// Size and CRC-32 of a file, read through the file layer; false when it cannot be read.
bool ImprontaFile(FileSystem& fs, const Path& file, TImprontaBackup& impronta);

}  // namespace qp
