// quenipor-cli restore INSTALLATION --backup ARCHIVE: puts the data folders "Tabelle",
// "AllegatiObbligatori" and "Presets" back exactly as a migrator's backup holds them and
// removes the version marker, so the installation can be migrated again.
//
// Nothing of the installation changes until the whole archive has been checked and unpacked:
// the archive must carry the migrator's comment, every entry must lie inside one of the three
// folders, and every file is extracted into a temporary folder beside the installation with
// its CRC checked. Only then is each data folder swapped for its restored copy (by renames on
// the same volume); a swap that fails puts back what was already swapped. Files the archive
// does not hold are gone afterwards, since the folders are replaced whole.
#include <CLI/CLI.hpp>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "cli/CliComuni.h"
#include "cli/Comandi.h"
#include "migration/Conversione.h"
#include "migration/RegistrazioneDocumenti.h"
#include "platform/FileSystem.h"
#include "platform/Component.h"
#include "platform/Text.h"
#include "shell/Startup.h"

namespace qp::cli {

namespace {

constexpr const char* kCartelleDati[] = {"Tabelle", "AllegatiObbligatori", "Presets"};
constexpr char kPrefissoCommento[] = "Quenipor_";

struct ChiudiZip {
  void operator()(zip_t* za) const { zip_discard(za); }
};
using ZipPtr = std::unique_ptr<zip_t, ChiudiZip>;

struct ChiudiFileZip {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// One entry of the archive as it will be restored.
struct Voce {
  zip_uint64_t indice = 0;
  std::string nome;  // UTF-8, "/"-separated, as the archive spells it
  bool cartella = false;
  zip_uint64_t dimensione = 0;
  uint32_t crc = 0;
};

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
    parti.push_back(nome.substr(inizio, fine == std::string::npos ? std::string::npos : fine - inizio));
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
      return "'" + Utf8ToCp1252(parte) + "' " + motivo;
    }
  }
  const bool in_cartella_dati =
      std::any_of(std::begin(kCartelleDati), std::end(kCartelleDati),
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

Path PercorsoVoce(const Path& radice, const std::string& nome) {
  std::string relativo = nome;
  if (!relativo.empty() && relativo.back() == '/') relativo.pop_back();
  return radice / Path(std::u8string(relativo.begin(), relativo.end())).make_preferred();
}

// The archive read whole through the file layer (backups of an archive are tens of megabytes
// at most) and opened read-only.
class Archivio {
 public:
  explicit Archivio(const Path& percorso) : testo_(TestoPercorso(percorso)) {
    std::unique_ptr<FileHandle> file = CurrentFileSystem().Open(percorso, FileMode::OpenRead);
    if (!file) throw ECliErrore("impossibile aprire l'archivio '" + testo_ + "'.");
    const int64_t dimensione = file->Size();
    if (dimensione < 0) throw ECliErrore("impossibile leggere l'archivio '" + testo_ + "'.");
    byte_.resize(static_cast<size_t>(dimensione));
    int64_t letti = 0;
    while (letti < dimensione) {
      const int64_t n = file->Read(byte_.data() + letti, dimensione - letti);
      if (n <= 0) throw ECliErrore("impossibile leggere l'archivio '" + testo_ + "'.");
      letti += n;
    }
    zip_error_t errore;
    zip_error_init(&errore);
    zip_source_t* sorgente = zip_source_buffer_create(byte_.data(), byte_.size(), 0, &errore);
    zip_t* za = sorgente == nullptr ? nullptr
                                    : zip_open_from_source(sorgente, ZIP_RDONLY | ZIP_CHECKCONS,
                                                           &errore);
    if (za == nullptr) {
      if (sorgente != nullptr) zip_source_free(sorgente);
      const std::string dettaglio = zip_error_strerror(&errore);
      zip_error_fini(&errore);
      throw ECliErrore("l'archivio '" + testo_ + "' non \xE8 un file ZIP leggibile (" +
                       dettaglio + ").");
    }
    zip_error_fini(&errore);
    zip_.reset(za);
  }

  zip_t* Zip() const { return zip_.get(); }
  const std::string& Testo() const { return testo_; }

 private:
  std::string testo_;
  std::vector<char> byte_;  // must outlive zip_, which reads from it
  ZipPtr zip_;
};

// Checks the comment and every entry name; the entries to restore, in archive order.
std::vector<Voce> ControllaArchivio(const Archivio& archivio) {
  zip_t* za = archivio.Zip();
  int lunghezza = 0;
  const char* commento = zip_get_archive_comment(za, &lunghezza, ZIP_FL_ENC_RAW);
  const std::string testo_commento =
      commento == nullptr ? std::string() : std::string(commento, static_cast<size_t>(lunghezza));
  if (testo_commento.rfind(kPrefissoCommento, 0) != 0) {
    throw ECliErrore("l'archivio '" + archivio.Testo() +
                     "' non \xE8 un backup di Quenipor (commento '" + testo_commento + "').");
  }

  std::vector<Voce> voci;
  std::set<std::string> visti;  // letter case ignored: Windows would merge such names
  const zip_int64_t n = zip_get_num_entries(za, 0);
  for (zip_int64_t i = 0; i < n; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st) < 0 || st.name == nullptr) {
      throw ECliErrore("l'archivio '" + archivio.Testo() + "' ha una voce illeggibile.");
    }
    Voce voce;
    voce.indice = static_cast<zip_uint64_t>(i);
    voce.nome = st.name;
    const std::string motivo = MotivoVoceRifiutata(voce.nome);
    if (!motivo.empty()) {
      throw ECliErrore("l'archivio '" + archivio.Testo() + "' contiene la voce '" +
                       Utf8ToCp1252(voce.nome) + "' che non si pu\xF2 ripristinare: " + motivo +
                       ".");
    }
    voce.cartella = voce.nome.back() == '/';
    std::string chiave = MinuscoloAscii(voce.nome);
    if (voce.cartella) chiave.pop_back();
    if (!visti.insert(chiave).second) {
      throw ECliErrore("l'archivio '" + archivio.Testo() + "' contiene due volte la voce '" +
                       Utf8ToCp1252(voce.nome) + "'.");
    }
    voce.dimensione = st.size;
    voce.crc = st.crc;
    voci.push_back(std::move(voce));
  }
  return voci;
}

// Unpacks every entry below `radice`, checking each file's length and CRC against the
// archive's record of them.
void Estrai(const Archivio& archivio, const std::vector<Voce>& voci, const Path& radice) {
  FileSystem& fs = CurrentFileSystem();
  std::vector<char> buffer(1 << 16);
  for (const Voce& voce : voci) {
    const Path destinazione = PercorsoVoce(radice, voce.nome);
    const std::string nome = Utf8ToCp1252(voce.nome);
    if (voce.cartella) {
      if (!fs.CreateDirectories(destinazione)) {
        throw ECliErrore("impossibile creare la cartella temporanea per '" + nome + "'.");
      }
      continue;
    }
    if (!fs.CreateDirectories(destinazione.parent_path())) {
      throw ECliErrore("impossibile creare la cartella temporanea per '" + nome + "'.");
    }
    std::unique_ptr<FileHandle> file = fs.Open(destinazione, FileMode::Create);
    if (!file) throw ECliErrore("impossibile estrarre '" + nome + "'.");
    std::unique_ptr<zip_file_t, ChiudiFileZip> dentro(zip_fopen_index(archivio.Zip(), voce.indice, 0));
    if (!dentro) {
      throw ECliErrore("impossibile leggere '" + nome + "' dall'archivio (" +
                       zip_strerror(archivio.Zip()) + ").");
    }
    uLong crc = crc32(0L, Z_NULL, 0);
    zip_uint64_t totale = 0;
    for (;;) {
      const zip_int64_t letti = zip_fread(dentro.get(), buffer.data(), buffer.size());
      if (letti < 0) {
        // libzip checks the CRC itself at the end of the entry and fails the read.
        throw ECliErrore("la voce '" + nome + "' dell'archivio \xE8 danneggiata (" +
                         zip_file_strerror(dentro.get()) + ").");
      }
      if (letti == 0) break;
      crc = crc32(crc, reinterpret_cast<const Bytef*>(buffer.data()), static_cast<uInt>(letti));
      totale += static_cast<zip_uint64_t>(letti);
      if (file->Write(buffer.data(), letti) != letti) {
        throw ECliErrore("impossibile scrivere '" + nome + "' nella cartella temporanea.");
      }
    }
    if (totale != voce.dimensione || static_cast<uint32_t>(crc) != voce.crc) {
      throw ECliErrore("la voce '" + nome + "' dell'archivio \xE8 danneggiata (CRC o lunghezza "
                       "diversi da quelli registrati).");
    }
    if (!file->Sync()) throw ECliErrore("impossibile scrivere '" + nome + "' nella cartella temporanea.");
  }
}

// A folder that does not exist yet beside the installation, for the unpacked archive and the
// folders it replaces.
Path CreaCartellaTemporanea(const Path& installazione) {
  const Path genitore = installazione.parent_path();
  const std::string base = "." + Utf8FromPath(installazione.filename()) + ".ripristino";
  FileSystem& fs = CurrentFileSystem();
  for (int i = 0; i < 1000; ++i) {
    const Path candidato = genitore / PathFromUtf8(base + (i == 0 ? "" : "-" + std::to_string(i)));
    if (fs.DirectoryExists(candidato) || fs.FileExists(candidato)) continue;
    if (fs.CreateDirectories(candidato / "estratto") && fs.CreateDirectories(candidato / "sostituito")) {
      return candidato;
    }
    break;
  }
  throw ECliErrore("impossibile creare una cartella temporanea accanto a '" +
                   TestoPercorso(installazione) + "'.");
}

bool Conferma(const std::string& installazione, const std::string& archivio) {
  std::fprintf(stderr, "%s",
               Utf8("Le cartelle Tabelle, AllegatiObbligatori e Presets di '" + installazione +
                    "' saranno sostituite con il contenuto di '" + archivio +
                    "' e il marcatore di versione sar\xE0 rimosso. Continuare? [s/N] ")
                   .c_str());
  std::fflush(stderr);
  std::string risposta;
  if (!std::getline(std::cin, risposta)) return false;
  risposta = MinuscoloAscii(risposta);
  while (!risposta.empty() && (risposta.back() == ' ' || risposta.back() == '\r')) risposta.pop_back();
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
      throw ECliErrore("'" + TestoPercorso(attuale) + "' \xE8 un file, non una cartella.");
    }
    if (fs.DirectoryExists(attuale)) p.attuale = attuale;
    p.sostituito = temporanea / "sostituito" / cartella;
    if (fs.DirectoryExists(temporanea / "estratto" / cartella)) p.estratto = temporanea / "estratto" / cartella;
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
                       TestoPercorso(temporanea / "sostituito") + "'.");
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

int EseguiRestore(const OpzioniRestore& opzioni) {
  const Path installazione =
      std::filesystem::absolute(PercorsoDaArgomento(opzioni.installazione)).lexically_normal();
  // "C:\x\" and "/x/" would give an empty file name below.
  const Path cartella = installazione.has_filename() ? installazione : installazione.parent_path();
  const std::string testo_installazione = TestoPercorso(cartella);
  if (!FileExists(cartella / kFileTarvelonica)) {
    throw ECliErrore("'" + testo_installazione +
                     "' non \xE8 una cartella di installazione di Tarvelonica (manca " +
                     kFileTarvelonica + ").");
  }
  // The folders are replaced as a whole: an archive kept inside one of them would go with it.
  {
    std::error_code ec;
    const Path archivio_reale =
        std::filesystem::weakly_canonical(std::filesystem::absolute(PercorsoDaArgomento(opzioni.archivio)), ec);
    for (const char* nome : kCartelleDati) {
      const Path dati =
          std::filesystem::weakly_canonical(CurrentFileSystem().Resolve(cartella / nome), ec);
      const auto [fine, _] = std::mismatch(dati.begin(), dati.end(), archivio_reale.begin(),
                                           archivio_reale.end(), [](const Path& a, const Path& b) {
                                             return SameText(a.string(), b.string());
                                           });
      if (fine == dati.end()) {
        throw ECliErrore("l'archivio si trova nella cartella '" + TestoPercorso(dati) +
                         "', che il ripristino sostituisce: spostarlo fuori dall'installazione "
                         "prima di ripristinare.");
      }
    }
  }
  const Archivio archivio(PercorsoDaArgomento(opzioni.archivio));
  const std::vector<Voce> voci = ControllaArchivio(archivio);

  if (!opzioni.si && !Conferma(testo_installazione, archivio.Testo())) {
    throw ECliErrore("ripristino annullato; nulla \xE8 stato modificato.");
  }

  const Path temporanea = CreaCartellaTemporanea(cartella);
  struct Pulizia {
    Path cartella;
    bool conserva = false;
    ~Pulizia() {
      if (!conserva && !RemoveFolderTree(cartella)) {
        std::fprintf(stderr, "%s",
                     Utf8("quenipor-cli: attenzione: la cartella temporanea '" +
                          TestoPercorso(cartella) + "' non \xE8 stata rimossa del tutto.\n")
                         .c_str());
      }
    }
  } pulizia{temporanea};

  Estrai(archivio, voci, temporanea / "estratto");
  SostituisciCartelle(cartella, temporanea, pulizia.conserva);

  const Path marcatore = cartella / kFileVersione;
  if (FileExists(marcatore) && !CurrentFileSystem().RemoveFile(marcatore)) {
    throw ECliErrore("cartelle ripristinate, ma impossibile rimuovere il marcatore '" +
                     TestoPercorso(marcatore) + "'.");
  }
  const auto file = std::count_if(voci.begin(), voci.end(), [](const Voce& v) { return !v.cartella; });
  std::fprintf(stderr, "%s",
               Utf8("Ripristino completato: " + std::to_string(file) + " file da '" +
                    archivio.Testo() + "'.\n")
                   .c_str());
  return kEsitoOk;
}

}  // namespace

void RegistraRestore(CLI::App& principale, Azione& azione) {
  auto opzioni = std::make_shared<OpzioniRestore>();
  CLI::App* comando = principale.add_subcommand(
      "restore",
      Utf8("Rimette le cartelle Tabelle, AllegatiObbligatori e Presets esattamente come le "
           "contiene un backup di Quenipor (i file che il backup non contiene sono rimossi) e "
           "rimuove il marcatore di versione. L'archivio \xE8 controllato ed estratto per intero, "
           "CRC compresi, in una cartella temporanea accanto all'installazione prima di toccare "
           "qualsiasi cosa. Chiede conferma sullo standard input, salvo --yes."));
  comando->add_option("INSTALLAZIONE", opzioni->installazione,
                      Utf8("Cartella di installazione di Tarvelonica"))
      ->required();
  comando->add_option("-b,--backup", opzioni->archivio,
                      Utf8("Archivio di backup (TarvelonicaBackup1.1.0.qbz)"))
      ->required();
  comando->add_flag("-y,--yes", opzioni->si, Utf8("Non chiede conferma"));
  comando->callback([opzioni, &azione] { azione = [opzioni] { return EseguiRestore(*opzioni); }; });
}

}  // namespace qp::cli
