// quenipor-cli restore INSTALLATION --backup ARCHIVE: puts the data folders "Tabelle",
// "AllegatiObbligatori" and "Presets" back exactly as a migrator's backup holds them and
// removes the version marker, so the installation can be migrated again.
//
// Nothing of the installation changes until the whole archive has been judged and unpacked:
// the archive must carry the migrator's comment, every entry must lie inside one of the three
// folders under a name Windows can hold, and no two entries may be one file for Windows; an
// archive with no file, or whose entries were taken from another installation, is refused
// unless --yes is given. Every file is extracted into a temporary folder beside the
// installation with its CRC checked. Only then is each data folder swapped for its restored
// copy (by renames on the same volume); a swap that fails puts back what was already swapped.
// Files the archive does not hold are gone afterwards, since the folders are replaced whole.
// The temporary folder a killed restore left behind is mended (a data folder it had moved
// away is put back where the installation lacks it) and removed by the next restore.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "backup/LettoreArchivio.h"
#include "cli/CliComuni.h"
#include "cli/Comandi.h"
#include "migration/driver/Conversione.h"
#include "migration/register/RegistrazioneDocumenti.h"
#include "platform/Component.h"
#include "platform/Console.h"
#include "platform/Exceptions.h"
#include "platform/FileSystem.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "platform/WindowsNames.h"
#include "shell/Startup.h"

namespace qp::cli {

namespace {

constexpr char kSuffissoTemporanea[] = ".ripristino";
constexpr char kEstratto[] = "estratto";
constexpr char kSostituito[] = "sostituito";

// One entry of the archive as it will be restored.
struct Voce {
  size_t indice = 0;
  std::string nome;  // UTF-8, "/"-separated, as the archive spells it
  bool cartella = false;
};

void Avvisa(const std::string& testo) { ScriviErrore("quenipor-cli: " + testo + "\n"); }

// Why an entry name cannot be restored (Windows-1252, for the user); empty when it can. A
// name must be relative, "/"-separated, inside one of the three data folders, and made of
// plain names: no "..", no ".", no empty part, no drive, no backslash, no control character.
std::string MotivoVoceRifiutata(const std::string& nome) {
  if (nome.empty()) return "nome vuoto";
  if (nome.front() == '/') return "percorso assoluto";
  if (nome.find('\\') != std::string::npos) return "contiene una barra rovesciata";
  if (nome.find(':') != std::string::npos) return "contiene un'unit\xE0 o un due punti";
  if (std::any_of(nome.begin(), nome.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; })) {
    return "contiene caratteri di controllo";
  }
  std::vector<std::string> parti;
  size_t inizio = 0;
  for (;;) {
    const size_t fine = nome.find('/', inizio);
    parti.push_back(
        nome.substr(inizio, fine == std::string::npos ? std::string::npos : fine - inizio));
    if (fine == std::string::npos) break;
    inizio = fine + 1;
  }
  const bool cartella = nome.back() == '/';
  if (cartella) parti.pop_back();  // the empty part after the final "/"
  for (const std::string& parte : parti) {
    if (parte.empty()) return "contiene una parte vuota";
    if (parte == "." || parte == "..") return "risale o resta nella cartella ('" + parte + "')";
    // The same rules as for the register's file names: no wildcard or other character a
    // Windows name cannot hold, no name of dots only, no device name ("NUL.dat").
    // Judged on the UTF-8 text: every character these rules look at is ASCII, while a letter
    // Windows-1252 lacks would turn into a '?' and pass for a wildcard.
    std::string ascii = parte;
    for (char& c : ascii) {
      if (static_cast<unsigned char>(c) >= 0x80) c = '_';
    }
    if (std::string motivo = MotivoFileTabellaRifiutato(ascii); !motivo.empty()) {
      return Virgolettato(Utf8ToCp1252(parte)) + " " + motivo;
    }
  }
  const bool in_cartella_dati = std::any_of(kCartelleDati.begin(), kCartelleDati.end(),
                                            [&](const char* c) { return parti.front() == c; });
  if (!in_cartella_dati || (parti.size() == 1 && !cartella)) {
    return "fuori dalle cartelle Tabelle/, AllegatiObbligatori/ e Presets/";
  }
  return "";
}

std::string MinuscoloAscii(std::string testo) {
  for (char& c : testo) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return testo;
}

// The name under which Windows would find the entry: each part as WindowsNameKey folds it
// ("É.dat" and "é.dat ", "a." and "a" alike), a folder without its final "/".
std::string ChiaveWindows(std::string nome) {
  if (!nome.empty() && nome.back() == '/') nome.pop_back();
  std::string chiave;
  size_t inizio = 0;
  for (;;) {
    const size_t fine = nome.find('/', inizio);
    chiave += WindowsNameKey(std::string_view(nome).substr(
        inizio, fine == std::string::npos ? std::string::npos : fine - inizio));
    if (fine == std::string::npos) return chiave;
    chiave += '/';
    inizio = fine + 1;
  }
}

Path PercorsoVoce(const Path& radice, const std::string& nome) {
  std::string relativo = nome;
  if (!relativo.empty() && relativo.back() == '/') relativo.pop_back();
  return radice / PathFromUtf8(relativo).make_preferred();
}

std::unique_ptr<TLettoreArchivio> ApriArchivio(const Path& percorso) {
  try {
    return TLettoreArchivio::ApriFile(percorso, TestoPercorso(percorso));
  } catch (const EInOutError& e) {
    throw ECliErrore(e.Message());
  }
}

// Checks the comment and every entry name; the entries to restore, in archive order.
std::vector<Voce> ControllaArchivio(const TLettoreArchivio& archivio) {
  if (!CommentoDiBackup(archivio.Commento())) {
    throw ECliErrore("l'archivio '" + archivio.Testo() +
                     "' non \xE8 un backup di Quenipor (commento '" + archivio.Commento() + "').");
  }
  std::vector<Voce> voci;
  voci.reserve(archivio.Voci().size());
  std::map<std::string, std::string> viste;  // Windows key -> the first name with it
  for (size_t i = 0; i < archivio.Voci().size(); ++i) {
    const TVoceArchivio& voce = archivio.Voci()[i];
    if (const std::string motivo = MotivoVoceRifiutata(voce.nome); !motivo.empty()) {
      throw ECliErrore("l'archivio '" + archivio.Testo() + "' contiene la voce '" +
                       Utf8ToCp1252(voce.nome) + "' che non si pu\xF2 ripristinare: " + motivo +
                       ".");
    }
    const auto [gia, nuova] = viste.emplace(ChiaveWindows(voce.nome), voce.nome);
    if (!nuova) {
      throw ECliErrore("l'archivio '" + archivio.Testo() + "' contiene due volte la voce '" +
                       Utf8ToCp1252(voce.nome) + "' (per Windows '" + Utf8ToCp1252(gia->second) +
                       "' \xE8 lo stesso file).");
    }
    voci.push_back({i, voce.nome, voce.cartella});
  }
  return voci;
}

// What makes an archive doubtful as this installation's backup, for the user to confirm with
// --yes: no file at all (the folders would be emptied), or entries taken from another
// installation. Entries that name no installation (archives of other tools) are not judged.
std::vector<std::string> Dubbi(const TLettoreArchivio& archivio, const Path& installazione) {
  std::vector<std::string> dubbi;
  const auto& voci = archivio.Voci();
  if (std::none_of(voci.begin(), voci.end(), [](const TVoceArchivio& v) { return !v.cartella; })) {
    dubbi.push_back("l'archivio '" + archivio.Testo() +
                    "' non contiene alcun file: le cartelle dei dati resterebbero vuote");
  }
  FileSystem& fs = CurrentFileSystem();
  const Path canonica = fs.Canonical(installazione);
  std::set<std::string> giudicati;
  for (const TVoceArchivio& voce : voci) {
    const std::string origine = TestoOrigine(voce.commento);
    if (origine.empty() || !giudicati.insert(voce.commento).second) continue;
    if (!StessaOrigine(fs, voce.commento, canonica)) {
      dubbi.push_back("l'archivio '" + archivio.Testo() +
                      "' contiene file di un'altra "
                      "installazione ('" +
                      origine + "'), non di '" + TestoPercorso(canonica) + "'");
      break;
    }
  }
  return dubbi;
}

// Unpacks every entry below `radice`, which this restore made and fills alone; each file's
// length and CRC are checked against the archive's record of them. Files are not pushed to
// the device one by one (100,000 small files would take minutes): until the old folders are
// gone the installation can always be put back, and after that the archive, which the restore
// never touches, still holds everything.
void Estrai(const TLettoreArchivio& archivio, const std::vector<Voce>& voci, const Path& radice) {
  FileSystem& fs = CurrentFileSystem();
  // Each folder as made on disk: "x/" and "X/" are one folder, spelled as it was made first.
  std::map<Path, Path> cartelle;
  const auto crea_cartella = [&](const Path& cartella, const std::string& nome) -> const Path& {
    auto it = cartelle.find(cartella);
    if (it != cartelle.end()) return it->second;
    if (!fs.CreateDirectories(cartella)) {
      throw ECliErrore("impossibile creare la cartella temporanea per '" + Utf8ToCp1252(nome) +
                       "'.");
    }
    return cartelle.emplace(cartella, fs.Resolve(cartella)).first->second;
  };
  for (const Voce& voce : voci) {
    const Path destinazione = PercorsoVoce(radice, voce.nome);
    if (voce.cartella) {
      crea_cartella(destinazione, voce.nome);
      continue;
    }
    const Path& cartella = crea_cartella(destinazione.parent_path(), voce.nome);
    // The names are unique as Windows sees them (checked above), so no other spelling of
    // this one can be in the folder.
    std::unique_ptr<FileHandle> file = fs.CreateNewFile(cartella / destinazione.filename());
    if (!file) throw ECliErrore("impossibile estrarre '" + Utf8ToCp1252(voce.nome) + "'.");
    const auto scrivi = [&](const char* dati, size_t n) {
      if (file->Write(dati, static_cast<int64_t>(n)) != static_cast<int64_t>(n)) {
        throw ECliErrore("impossibile scrivere '" + Utf8ToCp1252(voce.nome) +
                         "' nella cartella temporanea.");
      }
    };
    try {
      archivio.Leggi(voce.indice, scrivi);
    } catch (const EInOutError& e) {
      throw ECliErrore(e.Message());
    }
  }
}

// The temporary folders of restores of this installation, this one's or a killed one's:
// "." + the installation's name + ".ripristino", then "-1", "-2", ...
bool NomeTemporanea(const std::string& nome, const std::string& base) {
  if (!SameText(nome.substr(0, base.size()), base)) return false;
  const std::string resto = nome.substr(std::min(base.size(), nome.size()));
  return resto.empty() ||
         (resto.size() > 1 && resto[0] == '-' &&
          std::all_of(resto.begin() + 1, resto.end(), [](char c) { return c >= '0' && c <= '9'; }));
}

std::string BaseTemporanea(const Path& installazione) {
  return "." + Utf8FromPath(installazione.filename()) + kSuffissoTemporanea;
}

// The temporary folders a killed restore left beside the installation: folders (not links) of
// that name holding nothing but what a restore puts there.
std::vector<Path> CartelleLasciate(const Path& installazione) {
  FileSystem& fs = CurrentFileSystem();
  const std::string base = BaseTemporanea(installazione);
  std::vector<Path> lasciate;
  for (const DirEntry& e : fs.ListDirectory(installazione.parent_path())) {
    if (e.is_link || !e.is_directory() || !NomeTemporanea(e.name, base)) continue;
    const Path cartella = installazione.parent_path() / PathFromUtf8(e.name);
    const auto dentro = fs.ListDirectory(cartella);
    if (std::all_of(dentro.begin(), dentro.end(), [](const DirEntry& d) {
          return d.is_directory() && !d.is_link && (d.name == kEstratto || d.name == kSostituito);
        })) {
      lasciate.push_back(cartella);
    }
  }
  return lasciate;
}

// A killed restore may have moved a data folder away and not yet put the restored one in its
// place: that folder goes back. Folders of a killed restore that hold nothing else to keep are
// removed at once; the others once this restore has replaced the data folders.
std::vector<Path> RiparaCartelleLasciate(const Path& installazione) {
  FileSystem& fs = CurrentFileSystem();
  std::vector<Path> da_rimuovere;
  for (const Path& lasciata : CartelleLasciate(installazione)) {
    bool conserva = false;
    for (const DirEntry& e : fs.ListDirectory(lasciata / kSostituito)) {
      const Path parcheggiata = lasciata / kSostituito / PathFromUtf8(e.name);
      const Path posto = fs.Resolve(installazione / PathFromUtf8(e.name));
      if (fs.Kind(posto, /*follow_links=*/false) == FileKind::Missing &&
          fs.RenameNoReplace(parcheggiata, installazione / PathFromUtf8(e.name))) {
        Avvisa("la cartella '" + TestoPercorso(installazione / PathFromUtf8(e.name)) +
               "', lasciata da un ripristino interrotto in '" + TestoPercorso(lasciata) +
               "', \xE8 stata rimessa al suo posto.");
      } else {
        conserva = true;
      }
    }
    if (conserva) {
      da_rimuovere.push_back(lasciata);
    } else if (!RemoveFolderTree(lasciata)) {
      Avvisa("attenzione: la cartella temporanea '" + TestoPercorso(lasciata) +
             "' di un ripristino interrotto non \xE8 stata rimossa del tutto.");
    }
  }
  return da_rimuovere;
}

// A folder that does not exist yet beside the installation, for the unpacked archive and the
// folders it replaces.
Path CreaCartellaTemporanea(const Path& installazione) {
  const Path genitore = installazione.parent_path();
  const std::string base = BaseTemporanea(installazione);
  FileSystem& fs = CurrentFileSystem();
  for (int i = 0; i < 1000; ++i) {
    Path candidato = genitore / PathFromUtf8(base + (i == 0 ? "" : "-" + std::to_string(i)));
    if (fs.Kind(candidato, /*follow_links=*/false) != FileKind::Missing) continue;
    if (fs.CreateDirectories(candidato / kEstratto) &&
        fs.CreateDirectories(candidato / kSostituito)) {
      return candidato;
    }
    break;
  }
  throw ECliErrore("impossibile creare una cartella temporanea accanto a '" +
                   TestoPercorso(installazione) + "'.");
}

bool Conferma(const std::string& installazione, const std::string& archivio) {
  ScriviErrore("Le cartelle Tabelle, AllegatiObbligatori e Presets di '" + installazione +
               "' saranno sostituite con il contenuto di '" + archivio +
               "' e il marcatore di versione sar\xE0 rimosso. Continuare? [s/N] ");
  FlushStandard(StandardStream::kError);
  std::string risposta;
  if (!std::getline(std::cin, risposta)) return false;
  risposta = MinuscoloAscii(risposta);
  while (!risposta.empty() && (risposta.back() == ' ' || risposta.back() == '\r'))
    risposta.pop_back();
  return risposta == "s" || risposta == "si" || risposta == "s\xC3\xAC" || risposta == "y" ||
         risposta == "yes";
}

// Swaps each data folder of the installation for its unpacked copy. A folder the archive does
// not hold at all is removed, as the backup was made without it. On failure, the folders
// already swapped are put back and ECliErrore is raised; when even that fails, `conserva` is
// set so that the parked original folders are not removed with the temporary folder.
void SostituisciCartelle(const Path& installazione, const Path& temporanea, bool& conserva) {
  FileSystem& fs = CurrentFileSystem();
  struct Passo {
    Path attuale;     // the folder as it is on disk now (any letter case); empty when absent
    Path sostituito;  // where the current folder is parked
    Path estratto;    // the restored copy, empty when the archive holds none
    Path finale;      // the restored folder's place
    bool parcheggiato = false;
    bool messo = false;
  };
  std::vector<Passo> passi;
  for (const char* cartella : kCartelleDati) {
    Passo p;
    const Path attuale = fs.Resolve(installazione / cartella);
    if (fs.FileExists(attuale)) {
      throw ECliErrore(Virgolettato(TestoPercorso(attuale)) + " \xE8 un file, non una cartella.");
    }
    if (fs.DirectoryExists(attuale)) p.attuale = attuale;
    p.sostituito = temporanea / kSostituito / cartella;
    if (fs.DirectoryExists(temporanea / kEstratto / cartella)) {
      p.estratto = temporanea / kEstratto / cartella;
    }
    p.finale = installazione / cartella;
    passi.push_back(std::move(p));
  }

  auto annulla = [&] {
    bool ok = true;
    for (auto it = passi.rbegin(); it != passi.rend(); ++it) {
      if (it->messo) ok = fs.RenameNoReplace(it->finale, it->estratto) && ok;
      if (it->parcheggiato) ok = fs.RenameNoReplace(it->sostituito, it->attuale) && ok;
    }
    if (!ok) {
      conserva = true;
      throw ECliErrore("ripristino interrotto e non annullabile: le cartelle originali sono in '" +
                       TestoPercorso(temporanea / kSostituito) + "'.");
    }
  };
  for (Passo& p : passi) {
    if (!p.attuale.empty()) {
      if (!fs.RenameNoReplace(p.attuale, p.sostituito)) {
        annulla();
        throw ECliErrore("impossibile spostare la cartella '" + TestoPercorso(p.attuale) +
                         "' (\xE8 in uso?); l'installazione non \xE8 stata modificata.");
      }
      p.parcheggiato = true;
    }
    if (!p.estratto.empty()) {
      if (!fs.RenameNoReplace(p.estratto, p.finale)) {
        annulla();
        throw ECliErrore("impossibile mettere al suo posto la cartella '" +
                         TestoPercorso(p.finale) + "'; l'installazione non \xE8 stata modificata.");
      }
      p.messo = true;
    }
  }
}

struct OpzioniRestore {
  std::string installazione;
  std::string archivio;
  bool si = false;
};

// The folders are replaced as a whole: an archive kept inside one of them would go with it.
void ControllaPostoArchivio(const Path& installazione, const Path& archivio) {
  FileSystem& fs = CurrentFileSystem();
  const Path archivio_reale = fs.Canonical(archivio);
  for (const char* nome : kCartelleDati) {
    const Path dati = fs.Canonical(installazione / nome);
    const auto [fine, _] =
        std::mismatch(dati.begin(), dati.end(), archivio_reale.begin(), archivio_reale.end(),
                      [](const Path& a, const Path& b) {
                        return WindowsNameKey(Utf8FromPath(a)) == WindowsNameKey(Utf8FromPath(b));
                      });
    if (fine == dati.end()) {
      throw ECliErrore("l'archivio si trova nella cartella '" + TestoPercorso(dati) +
                       "', che il ripristino sostituisce: spostarlo fuori dall'installazione "
                       "prima di ripristinare.");
    }
  }
}

// Names the archive restored and any other backup beside it, so that a user who picked the
// older of two learns of the newer one.
void NominaArchivio(const Path& archivio, const std::string& testo) {
  std::string altri;
  const std::string nome = Utf8FromPath(archivio.filename());
  for (const DirEntry& e : CurrentFileSystem().ListDirectory(archivio.parent_path())) {
    if (NumeroArchivioBackup(e.name) > 0 && WindowsNameKey(e.name) != WindowsNameKey(nome)) {
      altri += (altri.empty() ? "'" : ", '") + Utf8ToCp1252(e.name) + "'";
    }
  }
  Avvisa("ripristino dall'archivio '" + testo + "'.");
  if (!altri.empty()) {
    Avvisa("attenzione: nella stessa cartella ci sono altri backup (" + altri +
           "); si ripristina solo '" + Utf8ToCp1252(nome) + "'.");
  }
}

// The doubts about the archive refuse the restore, unless --yes confirms it after the warning.
void GiudicaDubbi(const std::vector<std::string>& dubbi, bool si) {
  if (dubbi.empty()) return;
  if (!si) {
    throw ECliErrore(dubbi.front() +
                     ". Ripristino rifiutato: nulla \xE8 stato modificato "
                     "(--yes per ripristinarlo comunque).");
  }
  for (const std::string& dubbio : dubbi) {
    Avvisa("attenzione: " + dubbio + "; si ripristina comunque (--yes).");
  }
}

int EseguiRestore(const OpzioniRestore& opzioni) {
  const Path cartella = CartellaInstallazione(opzioni.installazione);
  // An interrupted run is settled first, so the folders replaced below are whole ones.
  RecuperaInstallazione(cartella);
  const Path percorso_archivio = PercorsoDaArgomento(opzioni.archivio);
  ControllaPostoArchivio(cartella, percorso_archivio);
  const std::vector<Path> lasciate = RiparaCartelleLasciate(cartella);
  const auto archivio = ApriArchivio(percorso_archivio);
  const std::vector<Voce> voci = ControllaArchivio(*archivio);
  GiudicaDubbi(Dubbi(*archivio, cartella), opzioni.si);
  NominaArchivio(percorso_archivio, archivio->Testo());

  if (!opzioni.si && !Conferma(TestoPercorso(cartella), archivio->Testo())) {
    throw ECliErrore("ripristino annullato; nulla \xE8 stato modificato.");
  }

  const Path temporanea = CreaCartellaTemporanea(cartella);
  struct Pulizia {
    Path cartella;
    bool conserva = false;
    ~Pulizia() {
      if (!conserva && !RemoveFolderTree(cartella)) {
        Avvisa("attenzione: la cartella temporanea '" + TestoPercorso(cartella) +
               "' non \xE8 stata rimossa del tutto.");
      }
    }
  } pulizia{temporanea};

  Estrai(*archivio, voci, temporanea / kEstratto);
  SostituisciCartelle(cartella, temporanea, pulizia.conserva);
  // The data folders are now the archive's: what a killed restore had parked goes too.
  for (const Path& lasciata : lasciate) {
    if (!RemoveFolderTree(lasciata)) {
      Avvisa("attenzione: la cartella temporanea '" + TestoPercorso(lasciata) +
             "' di un ripristino interrotto non \xE8 stata rimossa del tutto.");
    }
  }

  const Path marcatore = cartella / kFileVersione;
  if (FileExists(marcatore) && !CurrentFileSystem().RemoveFile(marcatore)) {
    throw ECliErrore("cartelle ripristinate, ma impossibile rimuovere il marcatore '" +
                     TestoPercorso(marcatore) + "'.");
  }
  const auto file =
      std::count_if(voci.begin(), voci.end(), [](const Voce& v) { return !v.cartella; });
  ScriviErrore("Ripristino completato: " + std::to_string(file) + " file da '" + archivio->Testo() +
               "'.\n");
  return kEsitoOk;
}

}  // namespace

void RegistraRestore(CLI::App& principale, TAzioneComando& azione) {
  auto opzioni = std::make_shared<OpzioniRestore>();
  CLI::App* comando = principale.add_subcommand(
      "restore",
      Utf8("Rimette le cartelle Tabelle, AllegatiObbligatori e Presets esattamente come le "
           "contiene un backup di Quenipor (i file che il backup non contiene sono rimossi) e "
           "rimuove il marcatore di versione. L'archivio \xE8 controllato ed estratto per intero, "
           "CRC compresi, in una cartella temporanea accanto all'installazione prima di toccare "
           "qualsiasi cosa. Un archivio senza file o preso da un'altra installazione \xE8 "
           "rifiutato, salvo --yes. Chiede conferma sullo standard input, salvo --yes."));
  comando
      ->add_option("INSTALLAZIONE", opzioni->installazione,
                   Utf8("Cartella di installazione di Tarvelonica"))
      ->required();
  comando
      ->add_option("-b,--backup", opzioni->archivio,
                   Utf8(std::string("Archivio di backup (") + kNomeArchivioBackup + ")"))
      ->required();
  comando->add_flag("-y,--yes", opzioni->si,
                    Utf8("Non chiede conferma e ripristina anche un archivio dubbio"));
  comando->callback([opzioni, &azione] { azione = [opzioni] { return EseguiRestore(*opzioni); }; });
}

}  // namespace qp::cli
