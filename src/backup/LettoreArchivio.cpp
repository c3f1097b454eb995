#include "backup/LettoreArchivio.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "backup/ErroriBackup.h"
#include "backup/SorgentiZip.h"
#include "platform/Exceptions.h"
#include "platform/Tasks.h"
#include "platform/Text.h"

namespace qp {

using namespace archivio;

struct TLettoreArchivio::ArchivioAperto {
  std::string testo;
  // Where the archive is, to open it again (VerificaDati): a path, or bytes in memory.
  std::optional<Path> percorso;
  std::string_view byte;
  TEsitoZip esito;
  std::unique_ptr<TSorgenteArchivio> sorgente;  // for an archive on disk; outlives `zip`
  ZipPtr zip;
  std::string commento;
  std::vector<TVoceArchivio> voci;

  std::string Illeggibile() const {
    return "L'archivio di backup " + Virgolettato(testo) + " non \xE8 leggibile";
  }
  void LeggiDirectory();
};

void TLettoreArchivio::ArchivioAperto::LeggiDirectory() {
  zip_t* za = zip.get();
  int lunghezza = 0;
  const char* c = zip_get_archive_comment(za, &lunghezza, ZIP_FL_ENC_RAW);
  if (c != nullptr) commento.assign(c, static_cast<size_t>(lunghezza));
  const zip_int64_t n = zip_get_num_entries(za, 0);
  voci.reserve(static_cast<size_t>(std::max<zip_int64_t>(n, 0)));
  for (zip_int64_t i = 0; i < n; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st) < 0 || st.name == nullptr ||
        (st.valid & ZIP_STAT_SIZE) == 0 || (st.valid & ZIP_STAT_CRC) == 0) {
      throw EInOutError(Illeggibile() + ": una voce dell'archivio non si legge.");
    }
    TVoceArchivio voce;
    voce.nome = st.name;
    voce.cartella = !voce.nome.empty() && voce.nome.back() == '/';
    voce.impronta = {st.size, st.crc};
    zip_uint32_t lunghezza_commento = 0;
    const char* cv =
        zip_file_get_comment(za, static_cast<zip_uint64_t>(i), &lunghezza_commento, ZIP_FL_ENC_RAW);
    if (cv != nullptr) voce.commento.assign(cv, lunghezza_commento);
    voci.push_back(std::move(voce));
  }
}

TLettoreArchivio::TLettoreArchivio(std::unique_ptr<ArchivioAperto> stato) : s_(std::move(stato)) {}
TLettoreArchivio::~TLettoreArchivio() = default;

std::unique_ptr<TLettoreArchivio> TLettoreArchivio::ApriFile(const Path& percorso,
                                                             std::string testo) {
  auto s = std::make_unique<ArchivioAperto>();
  s->testo = std::move(testo);
  s->percorso = percorso;
  s->sorgente =
      std::make_unique<TSorgenteArchivio>(CurrentFileSystem(), percorso, false, s->testo, s->esito);
  // libzip takes an empty file for an archive without entries; it is no archive at all.
  const auto file = CurrentFileSystem().Open(percorso, FileMode::OpenRead);
  if (file && file->Size() == 0) throw EInOutError(s->Illeggibile() + " (file vuoto).");
  TErroreZip errore;
  zip_source_t* src =
      zip_source_function_create(CallbackArchivio, s->sorgente.get(), &errore.error);
  s->zip = ApriDaSorgente(src, ZIP_RDONLY | ZIP_CHECKCONS, errore);
  if (!s->zip) {
    throw EInOutError(!s->esito.errore.empty() ? s->esito.errore
                                               : s->Illeggibile() + " (" + errore.Testo() + ").");
  }
  s->LeggiDirectory();
  return std::unique_ptr<TLettoreArchivio>(new TLettoreArchivio(std::move(s)));
}

std::unique_ptr<TLettoreArchivio> TLettoreArchivio::ApriMemoria(std::string_view byte,
                                                                std::string testo) {
  auto s = std::make_unique<ArchivioAperto>();
  s->testo = std::move(testo);
  s->byte = byte;
  if (byte.empty()) throw EInOutError(s->Illeggibile() + " (file vuoto).");
  TErroreZip errore;
  zip_source_t* src = zip_source_buffer_create(byte.data(), byte.size(), 0, &errore.error);
  s->zip = ApriDaSorgente(src, ZIP_RDONLY | ZIP_CHECKCONS, errore);
  if (!s->zip) throw EInOutError(s->Illeggibile() + " (" + errore.Testo() + ").");
  s->LeggiDirectory();
  return std::unique_ptr<TLettoreArchivio>(new TLettoreArchivio(std::move(s)));
}

const std::string& TLettoreArchivio::Testo() const { return s_->testo; }
const std::string& TLettoreArchivio::Commento() const { return s_->commento; }
const std::vector<TVoceArchivio>& TLettoreArchivio::Voci() const { return s_->voci; }

namespace {

// Reads the opened entry `file` to its end in runs of `buffer_size` bytes, handing each run to
// `destinazione` when there is one, and returns the size and CRC-32 of what it read. A read
// libzip fails throws E, naming the entry by `danneggiata`.
template <typename E>
TImprontaBackup LeggiFinoInFondo(zip_file_t* file, size_t buffer_size,
                                 const std::string& danneggiata,
                                 const std::function<void(const char*, size_t)>* destinazione) {
  std::vector<char> buffer(buffer_size);
  TImprontaBackup letta;
  for (;;) {
    const zip_int64_t letti = zip_fread(file, buffer.data(), buffer.size());
    if (letti < 0) throw E(danneggiata + " (" + zip_file_strerror(file) + ").");
    if (letti == 0) return letta;
    letta.crc = Crc(letta.crc, buffer.data(), static_cast<size_t>(letti));
    letta.dimensione += static_cast<uint64_t>(letti);
    if (destinazione != nullptr) (*destinazione)(buffer.data(), static_cast<size_t>(letti));
  }
}

}  // namespace

void TLettoreArchivio::Leggi(size_t indice,
                             const std::function<void(const char*, size_t)>& destinazione) const {
  const TVoceArchivio& voce = s_->voci.at(indice);
  const std::string danneggiata =
      "la voce " + Virgolettato(NomeInMessaggio(voce.nome)) + " dell'archivio \xE8 danneggiata";
  std::unique_ptr<zip_file_t, ZipFileClose> file(
      zip_fopen_index(s_->zip.get(), static_cast<zip_uint64_t>(indice), 0));
  if (!file) {
    throw EInOutError(danneggiata + " (" + zip_strerror(s_->zip.get()) + ").");
  }
  // libzip checks an unpacked entry's CRC itself at its end, and fails the read.
  const TImprontaBackup letta =
      LeggiFinoInFondo<EInOutError>(file.get(), size_t{1} << 16, danneggiata, &destinazione);
  if (letta != voce.impronta) {
    throw EInOutError(danneggiata + " (CRC o lunghezza diversi da quelli registrati).");
  }
}

void TLettoreArchivio::VerificaScritta(size_t indice, const TDatiScritti& scritta) const {
  const TVoceArchivio& voce = s_->voci.at(indice);
  const std::string danneggiata =
      "la voce " + Virgolettato(NomeInMessaggio(voce.nome)) + " dell'archivio \xE8 danneggiata";
  zip_t* za = s_->zip.get();
  const auto i = static_cast<zip_uint64_t>(indice);
  zip_stat_t st;
  zip_stat_init(&st);
  if (voce.nome != scritta.nome || zip_stat_index(za, i, 0, &st) < 0 ||
      (st.valid & ZIP_STAT_COMP_METHOD) == 0 ||
      st.comp_method != (scritta.deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE)) {
    throw EBackupNonIntegro(danneggiata + " (non \xE8 la voce scritta al suo posto).");
  }
  // The data as they lie in the file: libzip neither unpacks nor checks them.
  std::unique_ptr<zip_file_t, ZipFileClose> file(zip_fopen_index(za, i, ZIP_FL_COMPRESSED));
  if (!file) throw EBackupNonIntegro(danneggiata + " (" + zip_strerror(za) + ").");
  // A stored entry's CRC libzip checks itself at its end, and fails the read.
  const TImprontaBackup letta =
      LeggiFinoInFondo<EBackupNonIntegro>(file.get(), size_t{1} << 18, danneggiata, nullptr);
  if (letta != (scritta.deflate ? scritta.grezzi : voce.impronta)) {
    throw EBackupNonIntegro(danneggiata + " (i suoi dati nel file non sono quelli scritti).");
  }
}

void TLettoreArchivio::OgniVoce(
    const std::function<void(const TLettoreArchivio&, size_t)>& verifica) const {
  // Entries are verified in order by this reader and by readers of the same archive on other
  // threads, each with its own handle. After a damaged entry no later one is begun, and every
  // earlier one is finished, so the error reported is that of the first damaged entry,
  // whatever the threads.
  const size_t n = s_->voci.size();
  if (n == 0) return;
  PipelineOptions opzioni;
  opzioni.workers =
      static_cast<int>(std::min<size_t>(static_cast<size_t>(ThreadDiLavoro()), n)) - 1;
  // Entries hold nothing once verified: the helpers may run as far ahead as there are entries.
  opzioni.depth = n;
  opzioni.consumer_helps = true;
  // The reader of each helper; a helper that cannot open the archive again leaves its share to
  // the others.
  std::vector<std::unique_ptr<TLettoreArchivio>> altri(static_cast<size_t>(opzioni.workers) + 1);
  opzioni.start = [&](int aiutante) {
    altri[static_cast<size_t>(aiutante)] =
        s_->percorso ? ApriFile(*s_->percorso, s_->testo) : ApriMemoria(s_->byte, s_->testo);
    return true;
  };
  struct Verificata {};
  OrderedPipeline<Verificata> voci(n, opzioni, [&](PipelineWork& lavoro, Verificata&) {
    const TLettoreArchivio& lettore =
        lavoro.Worker() == 0 ? *this : *altri[static_cast<size_t>(lavoro.Worker())];
    verifica(lettore, lavoro.Index());
    return Made::kDone;
  });
  for (size_t i = 0; i < n; ++i) voci.Take();
}

void TLettoreArchivio::VerificaDati() const {
  OgniVoce([](const TLettoreArchivio& lettore, size_t indice) {
    lettore.Leggi(indice, [](const char*, size_t) {});
  });
}

void TLettoreArchivio::VerificaScritti(const std::vector<TDatiScritti>& scritti) const {
  if (scritti.size() != s_->voci.size()) {
    throw EBackupNonIntegro("l'archivio non contiene le voci scritte.");
  }
  OgniVoce([&](const TLettoreArchivio& lettore, size_t indice) {
    lettore.VerificaScritta(indice, scritti[indice]);
  });
}

}  // namespace qp
