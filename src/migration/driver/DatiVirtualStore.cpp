/*
 * Looks for data folders holding files in the VirtualStore mirror of an installation and words the
 * refusal that follows. CercaDatiInVirtualStore does the search and hands its finding, as a
 * TDatiVirtualStore, to the two functions that turn it into text, one for a box and one for a
 * single line. DatiInVirtualStore chains search and box text. Nothing is kept between calls, so
 * each call looks at the disk again.
 */
#include "migration/driver/DatiVirtualStore.h"

#include "backup/NomiBackup.h"
#include "platform/VirtualStore.h"

namespace qp {

namespace {

// True when something other than a folder lies in `cartella` or below it. A link is not
// followed (it may lead back up) but counts: whatever it is, it is not an empty folder.
bool ContieneFile(FileSystem& fs, const Path& cartella) {
  // A folder that cannot be read counts as holding a file at whatever depth it lies. Links end the
  // search before the recursive call, so it cannot run in circles.
  std::vector<DirEntry> voci;
  if (!fs.ReadDirectory(cartella, voci)) return true;
  for (const DirEntry& voce : voci) {
    if (!voce.is_directory() || voce.is_link) return true;
    if (ContieneFile(fs, cartella / PathFromUtf8(voce.name))) return true;
  }
  return false;
}

// Joins names as Italian prose: with three, i = 1 puts ", " before the second and i = 2, the last,
// puts " e " before the third. A single name comes out bare.
std::string Elenco(const std::vector<std::string>& cartelle) {
  std::string elenco;
  for (size_t i = 0; i < cartelle.size(); ++i) {
    if (i > 0) elenco += i + 1 == cartelle.size() ? " e " : ", ";
    elenco += cartelle[i];
  }
  return elenco;
}

// Folders without the trailing separator the installation folder carries.
std::string Testo(Path cartella) {
  // A path ending with a separator has no filename, and its parent is the same folder without it.
  // A bare root such as "C:\" has no relative part and stays whole.
  if (cartella.has_relative_path() && !cartella.has_filename()) cartella = cartella.parent_path();
  return TextFromPath(cartella);
}

}  // namespace

std::optional<TDatiVirtualStore> CercaDatiInVirtualStore(const Path& cartella_installazione) {
  const Path mirror = VirtualStoreFolder(cartella_installazione);
  if (mirror.empty()) return std::nullopt;
  FileSystem& fs = CurrentFileSystem();
  TDatiVirtualStore dati{cartella_installazione, mirror, {}};
  for (const char* nome : kCartelleDati) {
    const Path cartella = mirror / nome;
    // An absent folder has to be ruled out here, because ContieneFile takes a failed read for a
    // found file.
    if (fs.Kind(cartella) == FileKind::Missing) continue;
    if (ContieneFile(fs, cartella)) dati.cartelle.push_back(nome);
  }
  if (dati.cartelle.empty()) return std::nullopt;
  return dati;
}

std::string TestoDatiInVirtualStore(const TDatiVirtualStore& dati) {
  const std::string cartelle = Elenco(dati.cartelle);
  const bool una = dati.cartelle.size() == 1;
  const std::string virtual_store = Testo(dati.virtual_store);
  const std::string installazione = Testo(dati.installazione);
  // A hex escape swallows every hex digit after it, so text starting with a digit or a letter from
  // a to f must go in a separate literal after one.
  return "Windows ha conservato le copie pi\xF9 recenti degli archivi di Tarvelonica (" +
         std::string(una ? "cartella " : "cartelle ") + cartelle +
         ") nella cartella VirtualStore dell'utente:\n" + virtual_store +
         "\ne non nella cartella di installazione:\n" + installazione +
         "\n\nQuenipor convertirebbe le copie vecchie. Prima di convertire:\n"
         "1. chiudere Tarvelonica;\n"
         "2. come amministratore, copiare " +
         (una ? "la cartella " : "le cartelle ") + cartelle + " da\n" + virtual_store + "\nin\n" +
         installazione +
         "\nsostituendo i file esistenti;\n"
         "3. eliminare " +
         (una ? "quella cartella" : "quelle cartelle") +
         " da VirtualStore (altrimenti Tarvelonica continuerebbe a leggere le copie vecchie "
         "rimaste l\xEC);\n"
         "4. avviare di nuovo Quenipor.\n"
         "Se un file della cartella di installazione \xE8 pi\xF9 recente della sua copia in "
         "VirtualStore, non sostituirlo e contattare lo staff Belmoria.\n\n"
         "Ogni utente di Windows ha la propria cartella VirtualStore: se Tarvelonica \xE8 usato "
         "anche da altri utenti, controllare anche le loro.";
}

std::string RigaDatiInVirtualStore(const TDatiVirtualStore& dati) {
  // The pronouns refer to "copie", so the sentence fits one folder as well as several.
  return "Windows ha conservato le copie pi\xF9 recenti degli archivi (" + Elenco(dati.cartelle) +
         ") in '" + Testo(dati.virtual_store) + "' e non in '" + Testo(dati.installazione) +
         "': chiudere Tarvelonica, copiarle da amministratore nella cartella di installazione "
         "sostituendo i file esistenti, eliminarle da VirtualStore e ripetere.";
}

std::string DatiInVirtualStore(const Path& cartella_installazione) {
  const std::optional<TDatiVirtualStore> dati = CercaDatiInVirtualStore(cartella_installazione);
  return dati ? TestoDatiInVirtualStore(*dati) : std::string();
}

}  // namespace qp
