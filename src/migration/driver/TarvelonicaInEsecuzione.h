// The refusal while Tarvelonica runs from the installation.
//
// Tarvelonica keeps its tables in memory and writes them back whenever the user saves: a run
// made while it is open, on this PC or on another PC of the network that uses the same
// installation, would be overwritten with the old layout at the next save, the old names would
// come back beside the new ones, and the marker would then block any further run. So start-up,
// "Converti" and the commit itself refuse while it runs (platform/RunningProgram.h tells).
#pragma once

#include "platform/FileSystem.h"

namespace qp {

inline constexpr char kFileTarvelonica[] = "Tarvelonica.exe";

inline constexpr char kCaptionTarvelonicaInEsecuzione[] = "Tarvelonica in esecuzione";
// The box at start-up.
inline constexpr char kTestoTarvelonicaInEsecuzioneAvvio[] =
    "Tarvelonica \xE8 aperto su questo PC o su un altro PC della rete che usa questa "
    "installazione, e gli archivi non si possono convertire mentre Tarvelonica li usa.\n\n"
    "Chiudere Tarvelonica su tutti i PC, poi avviare di nuovo Quenipor.";
// The box on "Converti", and the error of the commit when Tarvelonica was opened during a run.
inline constexpr char kTestoTarvelonicaInEsecuzioneConverti[] =
    "Tarvelonica \xE8 aperto su questo PC o su un altro PC della rete che usa questa "
    "installazione, e gli archivi non si possono convertire mentre Tarvelonica li usa.\n\n"
    "Chiudere Tarvelonica su tutti i PC, poi premere di nuovo Converti.";

// True while a program runs from the installation's Tarvelonica.exe, here or on another PC.
bool TarvelonicaInEsecuzione(const Path& cartella_installazione);

}  // namespace qp
