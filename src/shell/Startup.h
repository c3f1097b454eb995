// Start-up of the migrator: the checks that it runs inside a Tarvelonica installation that
// has not been migrated yet, the creation of the data modules and the dialog, the message
// loop, and the last-resort handler around all of it. `main` is a thin caller of
// AvviaTarvelonica; tests call it in-process with their own dialog and loop.
#pragma once

#include <functional>

#include "migration/driver/TarvelonicaInEsecuzione.h"
#include "platform/Application.h"
#include "platform/FileSystem.h"

namespace qp {

inline constexpr char kTitoloApplicazione[] = "Quenipor";

inline constexpr char kCaptionPercorsoErrato[] = "Percorso errato";
inline constexpr char kTestoPercorsoErrato[] =
    "Questa non sembra essere la cartella di installazione di Tarvelonica. Copiare il file "
    "'Quenipor.exe' nella cartella di installazione di Tarvelonica e succesivamente eseguirlo.";

// Creates a component owned by the application (a data module or the dialog).
using ComponentFactory = std::function<void(TApplication& app, const Path& installation_folder)>;
// Runs the message loop until the main form closes.
using MessageLoop = std::function<void(TApplication& app)>;

// The program: refuses (with its box) when `installation_folder` holds no file
// "Tarvelonica.exe"; completes or undoes what an interrupted run left (a commit begun, a
// staging folder; GiornaleConversione.h) and says so in one box; refuses when Windows keeps the
// archive's newer copies in the user's VirtualStore (migration/driver/DatiVirtualStore.h) or when
// the folder holds the marker "Versione1.1.0.ver", checked in that order; otherwise sets the title
// "Quenipor", creates DcArchivi, DcDocumentiGas and, through `make_form`, FormConversione,
// all owned by `app`, and runs `run_loop`. An error that reaches this level is written to the
// error log and shown in the standard error display. Returns 0 in every case.
// `installation_folder` ends with a separator.
// Right after the first refusal, before the recovery, it also refuses while a program runs from
// that Tarvelonica.exe, here or on another PC (migration/driver/TarvelonicaInEsecuzione.h).
int AvviaTarvelonica(TApplication& app, const Path& installation_folder,
                     const ComponentFactory& make_form, const MessageLoop& run_loop);

// The same with the data modules made by the given factories instead of the real ones.
int AvviaTarvelonica(TApplication& app, const Path& installation_folder,
                     const ComponentFactory& make_dc_archivi,
                     const ComponentFactory& make_dc_documenti_gas,
                     const ComponentFactory& make_form, const MessageLoop& run_loop);

}  // namespace qp
