// The fixed names of a Tarvelonica installation and of this migrator's traces in it: the data
// folders, the document register, the version the migration brings the data to and the marker
// that says it was done, this program's own version and the name of its backup archive.
// Composite names are made from their parts here, so that a new version changes one text.
//
// They live in the backup library because it is the lowest layer that every user of them links:
// the backup itself needs the data folders, the archive name and the program's version, and it
// depends on the platform only, which knows nothing of Tarvelonica; the migration, the dialog,
// the command-line tool and the demo tools all link it.
#pragma once

#include <array>
#include <cstddef>
#include <string>

#include "platform/FileSystem.h"

namespace qp {

namespace installazione {

// The texts `Parti`, one after the other, as one text made when compiling.
template <const char*... Parti>
struct Unione {
  static constexpr auto kTesto = [] {
    constexpr size_t lunghezza = (std::char_traits<char>::length(Parti) + ... + 0);
    std::array<char, lunghezza + 1> testo{};
    size_t i = 0;
    for (const char* parte : {Parti...}) {
      for (; *parte != '\0'; ++parte) testo[i++] = *parte;
    }
    return testo;
  }();
};

inline constexpr char kPrefissoMarcatore[] = "Versione";
inline constexpr char kSuffissoMarcatore[] = ".ver";
inline constexpr char kPrefissoArchivio[] = "TarvelonicaBackup";
inline constexpr char kSuffissoArchivio[] = ".qbz";
inline constexpr char kSeparatore[] = "\\";

}  // namespace installazione

// --- The data folders, spelled as the system spells them. -------------------------------------
inline constexpr char kCartellaTabelle[] = "Tabelle";
inline constexpr char kCartellaAllegati[] = "AllegatiObbligatori";
inline constexpr char kCartellaPresets[] = "Presets";
// In the order the backup archives them.
inline constexpr std::array<const char*, 3> kCartelleDati = {kCartellaTabelle, kCartellaAllegati,
                                                             kCartellaPresets};

// --- The document register, a file of the "Presets" folder. -----------------------------------
inline constexpr char kFileRegistroDocumenti[] = "DocRegister.ini";
// As messages name it, relative to the installation: "Presets\DocRegister.ini".
inline constexpr const char* kRegistroDocumenti =
    installazione::Unione<kCartellaPresets, installazione::kSeparatore,
                          kFileRegistroDocumenti>::kTesto.data();
inline Path PercorsoRegistroDocumenti(const Path& cartella_installazione) {
  return cartella_installazione / kCartellaPresets / kFileRegistroDocumenti;
}

// --- Versions. ---------------------------------------------------------------------------------
// The release of Tarvelonica whose layout the migration brings the data into.
inline constexpr char kVersioneConversione[] = "1.1.0";
// This program's own version (the build's project version agrees, checked when compiling).
inline constexpr char kVersioneProgramma[] = "1.0.1";

// The marker a finished migration leaves in the installation folder: "Versione1.1.0.ver".
inline constexpr const char* kFileVersione =
    installazione::Unione<installazione::kPrefissoMarcatore, kVersioneConversione,
                          installazione::kSuffissoMarcatore>::kTesto.data();

// The backup archive's name, "TarvelonicaBackup1.1.0.qbz", and its parts: numbered names put
// " (n)" between the root and the suffix.
inline constexpr const char* kRadiceArchivioBackup =
    installazione::Unione<installazione::kPrefissoArchivio, kVersioneConversione>::kTesto.data();
inline constexpr const char* kSuffissoArchivioBackup = installazione::kSuffissoArchivio;
inline constexpr const char* kNomeArchivioBackup =
    installazione::Unione<installazione::kPrefissoArchivio, kVersioneConversione,
                          installazione::kSuffissoArchivio>::kTesto.data();

}  // namespace qp
