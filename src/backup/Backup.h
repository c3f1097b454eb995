// The backup made before any table file is touched: the installation's data folders
// "Tabelle", "AllegatiObbligatori" and "Presets", with everything below them, in one ZIP
// archive inside the folder the user chose (the archive's format: NomiBackup.h,
// ScrittoreArchivio.h, LettoreArchivio.h).
//
// A backup either exists complete and checked, or the phase fails. An archive already in the
// folder is never changed: when it holds exactly the installation's current files (same names,
// sizes and CRCs, taken from this installation) it is this run's backup and is kept as it is;
// otherwise it stays untouched and this run's backup goes to a new, numbered archive beside
// it ("TarvelonicaBackup1.1.0 (2).qbz", ...). A new archive is written beside its final name
// under a temporary one, each deflated piece inflated again as it is made and matched with the
// bytes read; the file is then read back once, its directory compared with the files on disk
// and its data with what was written, and only then given its name, which never replaces an
// existing file. An archive already there is read back whole, every entry unpacked.
#pragma once

#include <string>

#include "backup/NomiBackup.h"
#include "platform/Application.h"
#include "platform/FileSystem.h"

namespace qp {

// The usual archive's path: `cartella_backup` (as typed or picked, untrimmed) + separator +
// "TarvelonicaBackup1.1.0.qbz", joined as text: a folder that already ends with a separator
// gives a doubled one.
Path PercorsoArchivioBackup(const Path& cartella_backup);

// The comment stamped into the archive: the application title, "_", the program version.
std::string CommentoBackup(const TApplication& app);

// Which archive holds a run's backup.
struct TEsitoBackup {
  Path archivio;          // empty when the installation has no data folder to back up
  std::string testo;      // the archive's path as the user reads it (Windows-1252)
  bool numerato = false;  // not the usual name: an earlier archive in the folder differs
  bool riusato = false;   // an archive already there held exactly the current files
  std::string errore;     // why the backup failed, as its box said; empty when it succeeded
};

// Creates the backup of the data folders below `cartella_installazione` (folder names matched
// ignoring case; a missing folder is skipped) in `cartella_backup`, whose name need not have a
// Windows-1252 form: the messages quote it with '?' for what it cannot say. Entries are named
// relative to the installation folder with "/" ("Tabelle/Clienti.dat"); files are deflated, on
// every core, to within 1% of the size zlib's level 9 gives, except those with an already
// compressed suffix, which are stored.
// Not archived, as certainly the system's own leftovers of a killed run: the images of an
// interrupted table save ("<name>.~<n>.tmp") and, when the backup folder lies inside a data
// folder, the backup archives there and their temporaries ("<archive>.tmp").
// Returns true once the backup is in place and verified, with `esito` (when given) naming the
// archive. On any failure (anything in the data folders that is neither a file nor a folder,
// a file or folder that cannot be read, an archive that cannot be written or read back, a
// mismatch) it shows what went wrong in an error box through `app`, leaves every archive
// already there as it was, puts the box's text in `esito->errore` (when given) and returns
// false. Never throws the system's errors.
bool CreaBackup(const Path& cartella_installazione, const Path& cartella_backup, TApplication& app,
                TEsitoBackup* esito = nullptr);
// The same, with the backup folder as Windows-1252 text (PathFromText).
bool CreaBackup(const Path& cartella_installazione, const std::string& testo_cartella_backup,
                TApplication& app, TEsitoBackup* esito = nullptr);

}  // namespace qp
