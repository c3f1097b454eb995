// The commit of a run's changes to the data folders, all or nothing, and its recovery at the
// next start: the rollback journal of a database, made of file renames.
//
// The run staged every change (TFileSystemTransito). The commit writes, in the staging
// folder, a journal of every move it is about to make, pushes it to the disk, and only then
// moves: first each original it replaces, renames or removes aside into the staging folder,
// then each new file (or renamed original) into its place, then it makes the marker. A
// failure puts back what was moved, in reverse order. A crash at any point leaves the journal,
// from which Recupera completes the commit or undoes it, so that the installation is either as
// it was before the run or entirely converted with its marker, never a mix.
//
// The journal ("Giornale.txt" in the staging folder, UTF-8, one record a line, fields
// separated by tabs, '%', tab and line ends in names written as %25, %09, %0A, %0D):
//
//   QUENIPOR-GIORNALE 1 <tab> marker           the marker the commit makes, or "-"
//   C <tab> folder                             a folder the commit makes, parents first
//   M <tab> from <tab> to <tab> hash <tab> size   one move, in the order they are made
//   FINE <tab> hash                            XXH3 128-bit of every byte before this line
//
// Each path is "I/" and the path below the installation, or "T/" and the path below the
// staging folder, components separated by '/'. A move of an original aside carries the hash
// and size of the original; a move into place carries "-" and the size of what it moves. A
// journal without its last line (a crash while writing it) is no journal: no move was made
// before it was complete on the disk.
#pragma once

#include <string>
#include <vector>

#include "migration/transaction/FileSystemTransito.h"
#include "platform/Exceptions.h"
#include "platform/FileSystem.h"

namespace qp {

// The commit could not be made. The message (Windows-1252) names the file and the reason and
// says whether the installation is as before.
class ECommitConversione : public EInOutError {
 public:
  using EInOutError::EInOutError;
  const char* ClassName() const noexcept override { return "ECommitConversione"; }
};

inline constexpr char kNomeGiornale[] = "Giornale.txt";

// Something that keeps the commit from replacing, renaming or removing an original.
struct TOstacolo {
  Path percorso;
  std::string motivo;  // as FileSystem::WhyNotReplaceable gives it
};

// Every original the changes move, checked through `fs` before anything is moved; empty when
// nothing is known to stand in the way. A read-only original is no obstacle: see
// OriginaliSolaLettura.
std::vector<TOstacolo> VerificaCommit(FileSystem& fs, const std::vector<TModifica>& modifiche);

// An original with the read-only attribute that the commit replaces or removes.
struct TSolaLettura {
  Path percorso;
  bool rimosso = false;  // removed; otherwise replaced by the run's file
};

// The read-only originals the changes replace or remove, in the changes' order. The commit
// takes them as any other: renaming a read-only file aside is allowed, the file put in its
// place is a new one without the attribute (so that Tarvelonica can save it), and the
// original set aside loses the attribute only when it is removed with the staging folder.
// A renamed original keeps its attributes, as the same file.
std::vector<TSolaLettura> OriginaliSolaLettura(FileSystem& fs,
                                               const std::vector<TModifica>& modifiche);

// Applies `modifiche` (TFileSystemTransito::Modifiche) to the real files through `fs`, with
// the journal in `area` (the staging folder, which holds the staged files and is removed at
// the end), then makes `marcatore` (an empty file; none when empty). A file that replaces an
// original takes the original's hidden and system attributes, not its read-only one.
// `installazione` is the folder every changed path is below. Throws ECommitConversione, with the
// installation as before, when an original cannot be moved (checked first by VerificaCommit) or a
// move fails; when even putting back fails, the message says which files could not be put back and
// where their originals are, and the journal stays for Recupera. REQUIRES: no handle is open on a
// staged file; handles on the originals only where they let the file be renamed.
void Commit(FileSystem& fs, const Path& installazione, const Path& area,
            const std::vector<TModifica>& modifiche, const Path& marcatore);

// What Recupera found and did.
struct TRecupero {
  enum class Esito {
    Niente,             // nothing left by an earlier run
    Completata,         // a commit had begun and is now complete, marker included
    Annullata,          // a commit had begun and is now undone: the archive is as before
    TemporaneiRimossi,  // only files of a run that had not begun its commit: removed
    NonRiuscita,        // a commit had begun and could neither be completed nor undone
  };
  Esito esito = Esito::Niente;
  // One sentence for the user (Windows-1252); empty for Niente.
  std::string messaggio;
};

// At start, before anything reads the data folders: finishes what an interrupted run left in
// `installazione` with its staging folder `area`. A complete journal means the commit had
// begun: it is completed when every original not yet moved still has the journal's hash and
// size and every move left can be made, and undone otherwise; then the journal and `area` go.
// A staging folder without a complete journal is removed. Also removes the leftovers of
// earlier releases' runs: the images of an interrupted safe save ("name.~N.tmp") in the data
// folders and the temporaries of a backup ("TarvelonicaBackup1.1.0.qbz.tmp") in
// `installazione`. Never throws for what it finds; NonRiuscita keeps the journal.
TRecupero Recupera(FileSystem& fs, const Path& installazione, const Path& area);

// What Recupera would find and do, changing nothing: the outcome it would have (NonRiuscita
// when it could neither complete nor undo) and a sentence saying what a start would do.
TRecupero EsaminaRecupero(FileSystem& fs, const Path& installazione, const Path& area);

}  // namespace qp
