// The refusal for an archive that Windows has redirected to the VirtualStore.
//
// Tarvelonica is a legacy program: installed below a protected folder (Program Files) and run
// by a user without administrative rights, what it writes goes to that user's VirtualStore
// (platform/VirtualStore.h), and it reads its archive back from there. Quenipor is not
// redirected: it would back up and convert the stale copies left in the installation and leave
// the user's real data in the old layout, behind a marker that blocks any further run. So it
// refuses, before anything changes, while any file lies in the VirtualStore's copy of a data
// folder ("Tabelle", "AllegatiObbligatori", "Presets", names matched as Windows matches them);
// empty folders there do not count, nor does anything outside the data folders.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/FileSystem.h"

namespace qp {

inline constexpr char kCaptionDatiInVirtualStore[] = "Dati in VirtualStore";

// What the check found: the installation, its VirtualStore mirror, and the data folders there
// that hold at least one file (in the order of kCartelleDati, spelled as the system spells
// them).
struct TDatiVirtualStore {
  Path installazione;
  Path virtual_store;
  std::vector<std::string> cartelle;
};

// Looks at the VirtualStore mirror of `cartella_installazione` (under the layout in force,
// platform/VirtualStore.h). Nothing when virtualization does not cover the installation or its
// mirror holds no file in a data folder. A data folder there that cannot be read counts as
// holding files: Quenipor cannot tell that it is empty. Changes nothing.
std::optional<TDatiVirtualStore> CercaDatiInVirtualStore(const Path& cartella_installazione);

// The box's text (Windows-1252): both folders, what Windows did, and what a technician does
// about it: close Tarvelonica, copy the folders over the installation's as an administrator,
// delete them from the VirtualStore (Tarvelonica would go on reading them there), start
// Quenipor again. Running Tarvelonica as an administrator would not help: an elevated process
// is not virtualized and sees the stale originals.
std::string TestoDatiInVirtualStore(const TDatiVirtualStore& dati);

// The same in one line, for the command-line tool's reasons.
std::string RigaDatiInVirtualStore(const TDatiVirtualStore& dati);

// The box's text when the installation's archive is in the VirtualStore, empty otherwise.
std::string DatiInVirtualStore(const Path& cartella_installazione);

}  // namespace qp
