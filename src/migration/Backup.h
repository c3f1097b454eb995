// The backup made before any table file is touched: the installation's data folders
// "Tabelle", "AllegatiObbligatori" and "Presets", with everything below them, in one ZIP
// archive "TarvelonicaBackup1.1.0.qbz" inside the folder the user chose.
//
// A backup either exists complete and checked, or the phase fails: the archive is written
// beside its final place under a temporary name, read back and compared with the files on
// disk, and only then renamed over the final name. An archive left by an earlier run is
// updated, never rewritten from scratch: its entries are kept as they are (they hold the
// files as they were before that run touched anything) and only files it lacks are added.
#pragma once

#include <string>

#include "platform/Application.h"
#include "platform/FileSystem.h"

namespace qp {

inline constexpr char kNomeArchivioBackup[] = "TarvelonicaBackup1.1.0.qbz";

// The archive's path: `backup_dir_text` (Windows-1252, as typed, untrimmed) + separator +
// the archive name. A text that already ends with a separator gives a doubled one.
Path PercorsoArchivioBackup(const std::string& backup_dir_text);

// The comment stamped into the archive: the application title, "_", the program version.
std::string CommentoBackup(const TApplication& app);

// Creates or updates the backup archive of the data folders below `installation_folder`
// (folder names matched ignoring case; a missing folder is skipped) in `backup_dir_text`.
// Entries are named relative to the installation folder with "/" ("Tabelle/Clienti.dat");
// files are deflated at level 9 except those with an already compressed suffix (gif, png,
// z, zip, zoo, arc, lzh, arj, taz, tgz, lha), which are stored.
// Returns true once the archive is in place and verified. On any failure (a file or folder
// that cannot be read, an archive that cannot be written or read back, a mismatch) it shows
// what went wrong in an error box through `app`, leaves any earlier archive as it was, and
// returns false. Never throws the system's errors.
bool CreaBackup(const Path& installation_folder, const std::string& backup_dir_text,
                TApplication& app);

}  // namespace qp
