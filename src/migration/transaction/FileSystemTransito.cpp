/*
 * Lays a logical view over the file system underneath: what a run creates, changes, renames or
 * deletes in the protected folders is held back from the disk until a later commit. A call on
 * another path goes straight through. A protected path becomes a key, and PresenzaDi decides what
 * stands there from the recorded entries, then the run's own folders, then the disk. Writes go to
 * numbered staging files, and an original's content is recorded before it is opened, renamed or
 * removed. Modifiche then lists the pending changes, and OriginaliCambiati compares the disk with
 * what was recorded. One mutex guards the shared maps.
 */
#include "migration/transaction/FileSystemTransito.h"

#define XXH_INLINE_ALL
#include <xxhash.h>

#include <algorithm>
#include <type_traits>
#include <utility>

#include "platform/WindowsNames.h"

namespace qp {

namespace {

// 1 MiB, the size of one read while hashing or copying; a larger file takes several rounds through
// the same buffer.
constexpr int64_t kBlocco = 1 << 20;

// Two digits per byte, high half first: the bytes 0x0a 0xf3 give "0af3".
std::string Esadecimale(const unsigned char* bytes, size_t n) {
  static constexpr char kCifre[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    out += kCifre[bytes[i] >> 4];
    out += kCifre[bytes[i] & 15];
  }
  return out;
}

// Reads `file` from where it is to its end; false when a read fails.
bool Hash(FileHandle& file, TContenutoFile& impronta) {
  XXH3_state_t stato;
  XXH3_128bits_reset(&stato);
  std::vector<char> buffer(kBlocco);
  int64_t totale = 0;
  // Short reads are hashed as they come; 0 alone means the end. A negative count leaves `impronta`
  // as the caller passed it.
  for (;;) {
    const int64_t n = file.Read(buffer.data(), kBlocco);
    if (n < 0) return false;
    if (n == 0) break;
    XXH3_128bits_update(&stato, buffer.data(), static_cast<size_t>(n));
    totale += n;
  }
  // The canonical form fixes the byte order, so the same content gives the same text on every
  // machine: 16 bytes, hence 32 digits.
  XXH128_canonical_t canonico;
  XXH128_canonicalFromHash(&canonico, XXH3_128bits_digest(&stato));
  impronta.hash = Esadecimale(canonico.digest, sizeof canonico.digest);
  impronta.dimensione = totale;
  return true;
}

// Copies the whole of `from` to a new file `to`; false, with `to` removed, on any failure.
bool Copia(FileSystem& fs, const Path& from, const Path& to) {
  const auto in = fs.Open(from, FileMode::OpenRead);
  if (!in) return false;
  auto out = fs.Open(to, FileMode::Create);
  if (!out) return false;
  std::vector<char> buffer(kBlocco);
  for (;;) {
    const int64_t n = in->Read(buffer.data(), kBlocco);
    if (n == 0) break;
    // A short write counts as a failure too. The handle is closed before the removal, because
    // Windows may refuse to delete a file that is still open.
    if (n < 0 || out->Write(buffer.data(), n) != n) {
      out.reset();
      fs.RemoveFile(to);
      return false;
    }
  }
  out->Seek(0, SeekOrigin::Begin);
  return true;
}

// The key of the folder holding the name of `chiave`.
std::string_view Genitore(std::string_view chiave) {
  // "c:/dati/a.txt" gives "c:/dati"; a key with no slash gives an empty view. The result points
  // into `chiave`, so it must not outlive it.
  const size_t slash = chiave.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : chiave.substr(0, slash);
}

// The entry of a folder listing for a name of the logical view.
DirEntry Entrata(const Path& nome, FileKind kind) {
  DirEntry d;
  d.name = Utf8FromPath(nome.filename());
  d.kind = kind;
  return d;
}

}  // namespace

// Gives nothing when the file cannot be opened or read to its end. A modification time that cannot
// be had does not fail the call.
std::optional<TContenutoFile> ContenutoFile(FileSystem& fs, const Path& percorso) {
  const auto file = fs.Open(percorso, FileMode::OpenRead);
  TContenutoFile impronta;
  if (!file || !Hash(*file, impronta)) return std::nullopt;
  fs.ModifiedTime(percorso, impronta.modificato);
  return impronta;
}

TFileSystemTransito::TFileSystemTransito(FileSystem& disco, const Path& installazione,
                                         std::vector<Path> cartelle_protette, const Path& transito)
    : disco_(disco),
      installazione_(Normale(installazione)),
      protette_(std::move(cartelle_protette)),
      transito_(Normale(transito)) {
  // The loop runs over the member, since the parameter has been moved from by now. The keys are
  // worked out once here because nearly every call tests its path against them.
  for (const Path& cartella : protette_) chiavi_protette_.push_back(Chiave(cartella));
}

TFileSystemTransito::~TFileSystemTransito() = default;

// Works on the text of the path alone, without asking the disk: "." and ".." are folded and a
// trailing separator is dropped, so "c:/dati/" and "c:/dati" become one path. A bare root such as
// "c:/" keeps its separator, as it has no relative part.
Path TFileSystemTransito::Normale(const Path& path) {
  Path p = path.lexically_normal();
  if (p.has_relative_path() && !p.has_filename()) p = p.parent_path();
  return p;
}

// Builds the key under which every map here files a path: the normalized parts, each passed
// through WindowsNameKey and joined by single slashes. Two spellings that give the same key are
// one file to this class, so maps must be searched with a key made here and not with a path's own
// text.
std::string TFileSystemTransito::Chiave(const Path& path) const {
  std::string chiave;
  for (const Path& parte : Normale(path)) {
    const std::string nome = Utf8FromPath(parte);
    if (nome.empty()) continue;
    if (parte == parte.root_directory()) {
      chiave += '/';
      continue;
    }
    if (!chiave.empty() && chiave.back() != '/') chiave += '/';
    chiave += WindowsNameKey(nome);
  }
  return chiave;
}

// True for a protected folder itself and for what lies below it. The character after the prefix
// must be a slash: with "c:/dati" protected, "c:/dati/x" matches and "c:/dati2" does not.
bool TFileSystemTransito::ProtettaChiave(const std::string& chiave) const {
  return std::any_of(chiavi_protette_.begin(), chiavi_protette_.end(), [&](const std::string& c) {
    return chiave == c || (chiave.size() > c.size() && chiave.compare(0, c.size(), c) == 0 &&
                           chiave[c.size()] == '/');
  });
}

bool TFileSystemTransito::Protetto(const Path& path) const { return ProtettaChiave(Chiave(path)); }

// The single answer to "what is at this name now", to be called with the mutex held. Recorded
// entries win over folders the run made, and both win over the disk. `voce` is set only for a
// staged or renamed file; a null there with Presenza::File means an original still in its place.
// The pointer leads into voci_, so it must not be used after that entry changes or the lock is
// released.
TFileSystemTransito::Presenza TFileSystemTransito::PresenzaDi(const std::string& chiave,
                                                              const Path& path, bool follow_links,
                                                              const Voce** voce) {
  if (voce != nullptr) *voce = nullptr;
  const auto v = voci_.find(chiave);
  if (v != voci_.end()) {
    if (v->second.tipo == Voce::Tipo::Assente) return Presenza::Mancante;
    if (voce != nullptr) *voce = &v->second;
    return Presenza::File;
  }
  if (cartelle_.count(chiave) != 0) return Presenza::Cartella;
  // Below a folder of the run's own there is nothing on disk.
  if (!cartelle_.empty() && cartelle_.count(std::string(Genitore(chiave))) != 0) {
    return Presenza::Mancante;
  }
  switch (disco_.Kind(path, follow_links)) {
    case FileKind::Missing:
      // The run has now relied on this name being absent, so it is noted; OriginaliCambiati
      // reports it if something turns up there later.
      mancanti_.emplace(chiave, path);
      return Presenza::Mancante;
    case FileKind::Regular:
      return Presenza::File;
    case FileKind::Directory:
      return Presenza::Cartella;
    default:
      return Presenza::Altro;
  }
}

// Gives the spelling under which the view knows a name; the mutex must be held. An entry or a
// folder of the run answers with its recorded name. Otherwise, once the run has made folders, the
// parent is resolved first: with "Dati/Nuova" recorded, "dati/nuova/x.txt" becomes
// "Dati/Nuova/x.txt", which the disk could not tell, having no such folder.
Path TFileSystemTransito::ResolveLocked(const Path& path) {
  const Path p = Normale(path);
  if (!Protetto(p)) return disco_.Resolve(p);
  const std::string chiave = Chiave(p);
  if (const auto v = voci_.find(chiave);
      v != voci_.end() && v->second.tipo != Voce::Tipo::Assente) {
    return v->second.nome;
  }
  if (const auto c = cartelle_.find(chiave); c != cartelle_.end()) return c->second;
  if (cartelle_.empty()) return disco_.Resolve(p);
  const Path genitore = p.parent_path();
  if (genitore == p || genitore.empty()) return disco_.Resolve(p);
  Path risolto = ResolveLocked(genitore) / p.filename();
  if (cartelle_.count(Chiave(genitore)) != 0) return risolto;  // nothing on disk below it
  return disco_.Resolve(risolto);
}

// The folder part takes its known spelling while the last part stays as the caller wrote it, which
// is how a file or folder about to be created gets its name.
Path TFileSystemTransito::NomeLogico(const Path& path) {
  const Path p = Normale(path);
  return ResolveLocked(p.parent_path()) / p.filename();
}

bool TFileSystemTransito::CartellaLogica(const Path& path) {
  const Path p = Normale(path);
  if (!Protetto(p)) return disco_.Kind(p) == FileKind::Directory;
  return PresenzaDi(Chiave(p), p, true) == Presenza::Cartella;
}

// Stores an entry, or drops the one there when the view would equal the disk again, so voci_ holds
// real differences. Renaming a.txt to b.txt leaves "absent" at a.txt and an original at b.txt;
// renaming it back erases both. References and pointers to the previous entry are no longer valid
// afterwards.
void TFileSystemTransito::Imposta(const std::string& chiave, Voce voce) {
  // Back to what the disk holds: an original renamed back to its own name, or a name gone
  // where the disk has nothing either.
  const bool come_sul_disco =
      (voce.tipo == Voce::Tipo::Originale && Chiave(voce.sorgente) == chiave) ||
      (voce.tipo == Voce::Tipo::Assente && disco_.Kind(voce.nome, false) == FileKind::Missing);
  if (come_sul_disco) {
    voci_.erase(chiave);
  } else {
    voci_.insert_or_assign(chiave, std::move(voce));
  }
}

// Marks a name as gone. For a file that was never on disk, Imposta erases the entry instead, and
// nothing of it remains to commit.
void TFileSystemTransito::Togli(const std::string& chiave, const Path& nome) {
  Imposta(chiave, Voce{Voce::Tipo::Assente, nome, {}});
}

Path TFileSystemTransito::NuovoTransito() {
  // Staged files go 256 to a folder: a file system that matches names without regard to case
  // by reading the whole folder (Wine's over Linux) would otherwise pay for every file staged
  // before with every file staged after.
  constexpr int64_t kPerCartella = 256;
  // The number is used up even when the folder cannot be created, so no two staged files share
  // one. File 300 goes to folder 300 / 256 = 1, as "file/1/300". The caller holds the mutex, which
  // protects both counters, and gets an empty path on failure.
  const int64_t numero = prossimo_++;
  const Path cartella = transito_ / "file" / std::to_string(numero / kPerCartella);
  if (numero / kPerCartella != cartella_pronta_) {
    if (!disco_.CreateDirectories(cartella)) return {};
    cartella_pronta_ = numero / kPerCartella;
  }
  return cartella / std::to_string(numero);
}

std::unique_ptr<FileHandle> TFileSystemTransito::CreaTransito(const Path& file) {
  // A new name, exactly as spelled: no other spelling of it is looked for among the staged
  // files, which a run may count in tens of thousands.
  if (auto handle = disco_.CreateNewFile(file)) return handle;
  return disco_.Open(file, FileMode::Create);
}

void TFileSystemTransito::LasciaTransito(const Path& file) {
  // When it cannot go now (a handle still open on Windows), it goes with the staging folder.
  disco_.RemoveFile(file);
}

// Records the content of an original once, before the run first relies on it. The lock is released
// in between, so whatever the caller read from the maps may be stale on return: callers go back to
// the top of their loop and look again.
void TFileSystemTransito::CustodisciLocked(std::unique_lock<std::mutex>& lock, const Path& reale) {
  const std::string chiave = Chiave(reale);
  if (originali_.count(chiave) != 0) return;
  // The file is read without the lock, so that other threads go on with other files; the first
  // record of two threads that raced for it is kept.
  lock.unlock();
  Originale originale{reale, {}, disco_.Open(reale, FileMode::OpenRead)};
  // An unreadable file must be recorded as well, with an empty hash. Without a record the callers'
  // loops would come back here for ever.
  if (!originale.presa || !Hash(*originale.presa, originale.impronta)) {
    originale.impronta = TContenutoFile{};  // unreadable: recorded as such, compared as such
    originale.presa.reset();
  }
  disco_.ModifiedTime(reale, originale.impronta.modificato);
  // The handle is kept open only where an open reader keeps writers out; elsewhere it would
  // protect nothing and just use up a handle.
  if (originale.presa && !disco_.OpenReadDeniesWriters()) originale.presa.reset();
  lock.lock();
  originali_.emplace(chiave, std::move(originale));
}

namespace {

// A staged file of a trial, whose staged files are dropped: pushing its bytes to the device
// would only cost time.
class HandleSenzaSync : public FileHandle {
 public:
  explicit HandleSenzaSync(std::unique_ptr<FileHandle> interno) : interno_(std::move(interno)) {}
  int64_t Read(void* buffer, int64_t count) override { return interno_->Read(buffer, count); }
  int64_t Write(const void* buffer, int64_t count) override {
    return interno_->Write(buffer, count);
  }
  int64_t Seek(int64_t offset, SeekOrigin origin) override {
    return interno_->Seek(offset, origin);
  }
  int64_t Size() override { return interno_->Size(); }
  bool Truncate(int64_t size) override { return interno_->Truncate(size); }
  bool Sync() override { return true; }

 private:
  std::unique_ptr<FileHandle> interno_;
};

}  // namespace

// A null handle passes through unwrapped, so that callers can still recognize a failed open.
std::unique_ptr<FileHandle> TFileSystemTransito::Consegna(std::unique_ptr<FileHandle> handle) {
  if (!handle || !senza_sync_) return handle;
  return std::make_unique<HandleSenzaSync>(std::move(handle));
}

// Reads of an untouched original go to the real file. The first open for writing creates a staged
// file and points the entry at it, and later opens go to that one. The loop starts again after
// each recording of an original, because other threads may have changed the entry while the lock
// was free.
std::unique_ptr<FileHandle> TFileSystemTransito::Open(const Path& path, FileMode mode) {
  if (!Protetto(path)) return disco_.Open(path, mode);
  const std::string chiave = Chiave(path);
  std::unique_lock lock(mutex_);
  for (;;) {
    const Voce* voce = nullptr;
    const Presenza presenza =
        PresenzaDi(chiave, path, /*follow_links=*/mode == FileMode::OpenRead, &voce);
    if (presenza == Presenza::Cartella || presenza == Presenza::Altro) return nullptr;
    if (voce != nullptr && voce->tipo == Voce::Tipo::Transito) {
      // Copied before unlocking: once the lock is free, another thread may replace or erase the
      // entry that `voce` points to.
      const Path file = voce->sorgente;
      lock.unlock();
      return Consegna(disco_.Open(file, mode));
    }
    if (presenza == Presenza::Mancante) {
      // A missing file can only be created, and only in a folder that exists in the view; parent
      // folders are not made on the way.
      if (mode != FileMode::Create || !CartellaLogica(Normale(path).parent_path())) return nullptr;
      const Path file = NuovoTransito();
      if (file.empty()) return nullptr;
      auto handle = CreaTransito(file);
      if (handle) Imposta(chiave, Voce{Voce::Tipo::Transito, NomeLogico(path), file});
      return Consegna(std::move(handle));
    }
    // An original, in its place or renamed here.
    const Path reale = voce != nullptr ? voce->sorgente : disco_.Resolve(path);
    const Path nome = voce != nullptr ? voce->nome : reale;
    // Looked up by the real path and not by `chiave`: an original renamed from a.txt to b.txt is
    // recorded under a.txt.
    if (originali_.count(Chiave(reale)) == 0) {
      CustodisciLocked(lock, reale);
      continue;  // the state may have moved on meanwhile
    }
    if (mode == FileMode::OpenRead) {
      lock.unlock();
      return disco_.Open(reale, FileMode::OpenRead);
    }
    const Path file = NuovoTransito();
    if (file.empty()) return nullptr;
    std::unique_ptr<FileHandle> handle;
    // Opening for read and write must show the old content, so the original is copied first;
    // Create starts from an empty file and saves the copy. The lock stays held throughout, so
    // nobody else can stage the same name meanwhile.
    if (mode == FileMode::OpenReadWrite) {
      if (!Copia(disco_, reale, file)) return nullptr;
      handle = disco_.Open(file, FileMode::OpenReadWrite);
    } else {
      handle = CreaTransito(file);
    }
    if (!handle) return nullptr;
    // The entry changes only once the handle is open. On the failures above the view still shows
    // the original.
    Imposta(chiave, Voce{Voce::Tipo::Transito, nome, file});
    return Consegna(std::move(handle));
  }
}

std::unique_ptr<FileHandle> TFileSystemTransito::CreateNewFile(const Path& path) {
  if (!Protetto(path)) return disco_.CreateNewFile(path);
  return FileSystem::CreateNewFile(path);  // through Kind and Open of the logical view
}

// A staged or renamed file is regular whatever the disk shows at that name. For kinds the view
// does not model, the disk is asked again to give the exact one.
FileKind TFileSystemTransito::Kind(const Path& path, bool follow_links) {
  if (!Protetto(path)) return disco_.Kind(path, follow_links);
  const std::string chiave = Chiave(path);
  std::lock_guard lock(mutex_);
  const Voce* voce = nullptr;
  const Presenza presenza = PresenzaDi(chiave, path, follow_links, &voce);
  if (voce != nullptr) return FileKind::Regular;
  switch (presenza) {
    case Presenza::Mancante:
      return FileKind::Missing;
    case Presenza::Cartella:
      return FileKind::Directory;
    case Presenza::File:
      return FileKind::Regular;
    default:
      return disco_.Kind(path, follow_links);
  }
}

// Handles four cases: both paths outside (passed to the disk), out of the protected folders
// (refused), into them (the file is moved to staging), and within them (only the entries change).
// Nothing is altered before the last `continue`, so starting over after an original is recorded
// has no side effects. Folders inside the protected area cannot be renamed.
bool TFileSystemTransito::Rinomina(const Path& from, const Path& to, bool replace) {
  const bool da_protetto = Protetto(from);
  const bool a_protetto = Protetto(to);
  if (!da_protetto && !a_protetto) {
    return replace ? disco_.RenameReplace(from, to) : disco_.RenameNoReplace(from, to);
  }
  if (da_protetto && !a_protetto) return false;  // never out of the data folders
  const std::string chiave_da = Chiave(from);
  const std::string chiave_a = Chiave(to);
  std::unique_lock lock(mutex_);
  for (;;) {
    const Voce* voce_a = nullptr;
    const Presenza presenza_a = PresenzaDi(chiave_a, to, false, &voce_a);
    if (presenza_a == Presenza::Cartella || presenza_a == Presenza::Altro) return false;
    if (presenza_a == Presenza::File && !replace) return false;
    if (presenza_a == Presenza::Mancante && !CartellaLogica(Normale(to).parent_path()))
      return false;
    // An original about to be replaced is recorded first: the commit moves it.
    if (presenza_a == Presenza::File && voce_a == nullptr) {
      const Path reale = disco_.Resolve(to);
      if (originali_.count(Chiave(reale)) == 0) {
        CustodisciLocked(lock, reale);
        continue;
      }
    }
    // A replaced file keeps the spelling it already has in the view; a new name is spelled as the
    // caller gave it.
    const Path nome_a = presenza_a == Presenza::File ? ResolveLocked(to) : NomeLogico(to);
    // Taken now as a copy, because Imposta overwrites the target's entry; it is the staged file
    // that nobody will refer to afterwards.
    const Path sostituito =
        voce_a != nullptr && voce_a->tipo == Voce::Tipo::Transito ? voce_a->sorgente : Path();

    Voce nuova;
    if (!da_protetto) {
      // From outside into the data folders: the file becomes a staged one.
      if (disco_.Kind(from, false) != FileKind::Regular) return false;
      const Path file = NuovoTransito();
      // This move happens on disk at once, since the source lies outside the protected folders.
      if (file.empty() || !disco_.RenameNoReplace(from, file)) return false;
      nuova = Voce{Voce::Tipo::Transito, nome_a, file};
    } else {
      const Voce* voce_da = nullptr;
      const Presenza presenza_da = PresenzaDi(chiave_da, from, false, &voce_da);
      if (presenza_da != Presenza::File) return false;
      if (chiave_da == chiave_a) return replace;  // onto itself
      if (voce_da != nullptr) {
        // The source file on disk stays where it is; only the name changes. An original renamed
        // twice, a to b to c, still points to a.
        nuova = Voce{voce_da->tipo, nome_a, voce_da->sorgente};
      } else {
        const Path reale = disco_.Resolve(from);
        if (originali_.count(Chiave(reale)) == 0) {
          CustodisciLocked(lock, reale);
          continue;
        }
        nuova = Voce{Voce::Tipo::Originale, nome_a, reale};
      }
      // The old name must be copied before Togli, which may erase the very entry that `voce_da`
      // points to.
      const Path nome_da = voce_da != nullptr ? voce_da->nome : ResolveLocked(from);
      Togli(chiave_da, nome_da);
    }
    Imposta(chiave_a, std::move(nuova));
    // Deleted last, when no entry leads to it any more.
    if (!sostituito.empty()) LasciaTransito(sostituito);
    return true;
  }
}

bool TFileSystemTransito::RenameNoReplace(const Path& from, const Path& to) {
  return Rinomina(from, to, false);
}

bool TFileSystemTransito::RenameReplace(const Path& from, const Path& to) {
  return Rinomina(from, to, true);
}

// Removing a staged file deletes it from staging at once; removing an original only records it as
// absent, and the file stays on disk. For an original renamed from a to b, removing b clears b's
// entry and leaves a marked absent.
bool TFileSystemTransito::RemoveFile(const Path& path) {
  if (!Protetto(path)) return disco_.RemoveFile(path);
  const std::string chiave = Chiave(path);
  std::unique_lock lock(mutex_);
  for (;;) {
    const Voce* voce = nullptr;
    if (PresenzaDi(chiave, path, false, &voce) != Presenza::File) return false;
    if (voce != nullptr) {
      // A copy, because Togli overwrites or erases the entry before its source is needed.
      const Voce tolta = *voce;
      Togli(chiave, tolta.nome);
      if (tolta.tipo == Voce::Tipo::Transito) LasciaTransito(tolta.sorgente);
      return true;
    }
    const Path reale = disco_.Resolve(path);
    if (originali_.count(Chiave(reale)) == 0) {
      CustodisciLocked(lock, reale);
      continue;
    }
    Togli(chiave, reale);
    return true;
  }
}

bool TFileSystemTransito::CreateDirectories(const Path& path) {
  if (!Protetto(path)) return disco_.CreateDirectories(path);
  std::lock_guard lock(mutex_);
  return CreaCartella(Normale(path));
}

// Works upwards until it meets an existing folder, then records the missing levels from the top
// down. The mutex must be held. A file standing at one of the levels makes the whole call fail.
bool TFileSystemTransito::CreaCartella(const Path& p) {
  const std::string chiave = Chiave(p);
  switch (PresenzaDi(chiave, p, true)) {
    case Presenza::Cartella:
      return true;
    case Presenza::Mancante:
      break;
    default:
      return false;
  }
  const Path genitore = p.parent_path();
  if (genitore.empty() || genitore == p) return false;
  // A parent outside the protected folders is really created on disk; a protected one is only
  // recorded.
  const bool genitore_fatto =
      Protetto(genitore) ? CreaCartella(genitore) : disco_.CreateDirectories(genitore);
  if (!genitore_fatto) return false;
  // The parent has to be recorded by now, since NomeLogico takes its spelling from there.
  cartelle_.insert_or_assign(chiave, NomeLogico(p));
  return true;
}

// Only a folder made by this run can go, and only while the view shows nothing in it.
bool TFileSystemTransito::RemoveDirectory(const Path& path) {
  if (!Protetto(path)) return disco_.RemoveDirectory(path);
  const std::string chiave = Chiave(path);
  std::lock_guard lock(mutex_);
  if (cartelle_.count(chiave) == 0) return false;  // a real folder is never removed
  const std::string sotto_chiave = chiave + '/';
  // Keys sharing a prefix stand together in an ordered map, so the walk begins at the first one
  // and stops at the first that differs. The closing slash in the prefix keeps "d/nuova2" from
  // counting as content of "d/nuova". Names marked absent do not count.
  const auto dentro = [&](const auto& mappa) {
    for (auto it = mappa.lower_bound(sotto_chiave);
         it != mappa.end() && it->first.compare(0, sotto_chiave.size(), sotto_chiave) == 0; ++it) {
      if constexpr (std::is_same_v<std::decay_t<decltype(it->second)>, Voce>) {
        if (it->second.tipo == Voce::Tipo::Assente) continue;
      }
      return true;
    }
    return false;
  };
  if (dentro(voci_) || dentro(cartelle_)) return false;
  cartelle_.erase(chiave);
  return true;
}

// Merges two sources: first the disk's entries, corrected by voci_, then names known only to the
// view. A protected folder that does not exist gives success with an empty list.
bool TFileSystemTransito::ReadDirectory(const Path& folder, std::vector<DirEntry>& entries) {
  entries.clear();
  const std::string chiave = Chiave(folder);
  const bool protetto = ProtettaChiave(chiave);
  // A folder that holds a data folder may show one the run made.
  const bool genitore_di_protetta =
      std::any_of(chiavi_protette_.begin(), chiavi_protette_.end(),
                  [&](const std::string& c) { return Genitore(c) == chiave; });
  if (!protetto && !genitore_di_protetta) return disco_.ReadDirectory(folder, entries);
  std::lock_guard lock(mutex_);
  if (protetto) {
    switch (PresenzaDi(chiave, folder, true)) {
      case Presenza::Mancante:
        return true;
      case Presenza::Cartella:
        break;
      default:
        return disco_.ReadDirectory(folder, entries);  // what the disk says of a file
    }
  }
  // For a folder of the run the disk is not asked, as it has none; the list simply starts empty.
  if (cartelle_.count(chiave) == 0 && !disco_.ReadDirectory(folder, entries)) return false;
  const std::string prefisso = chiave + '/';
  std::set<std::string> visti;
  std::vector<DirEntry> risultato;
  for (DirEntry& e : entries) {
    const std::string nome = prefisso + WindowsNameKey(e.name);
    // Hidden names are marked as seen too, so the second pass does not look at them again.
    visti.insert(nome);
    const auto v = voci_.find(nome);
    if (v == voci_.end()) {
      risultato.push_back(std::move(e));
    } else if (v->second.tipo != Voce::Tipo::Assente) {
      risultato.push_back(Entrata(v->second.nome, FileKind::Regular));
    }
  }
  const auto figli = [&](const auto& mappa, auto&& aggiungi) {
    for (auto it = mappa.lower_bound(prefisso);
         it != mappa.end() && it->first.compare(0, prefisso.size(), prefisso) == 0; ++it) {
      // Direct children only: with prefix "d/", the key "d/a" is taken and "d/a/b" is skipped
      // because of its second slash.
      if (it->first.find('/', prefisso.size()) != std::string::npos) continue;
      if (visti.insert(it->first).second) aggiungi(it->second);
    }
  };
  figli(voci_, [&](const Voce& v) {
    if (v.tipo != Voce::Tipo::Assente) risultato.push_back(Entrata(v.nome, FileKind::Regular));
  });
  figli(cartelle_, [&](const Path& c) { risultato.push_back(Entrata(c, FileKind::Directory)); });
  entries = std::move(risultato);
  return true;
}

// Translates a name of the view into the disk file that holds its bytes: the staging file, or the
// old place of a renamed original. Missing names and folders made by the run give nothing, so
// ModifiedTime and FileSize return false for them.
std::optional<Path> TFileSystemTransito::FileReale(const Path& path) {
  std::lock_guard lock(mutex_);
  const Voce* voce = nullptr;
  const Presenza presenza = PresenzaDi(Chiave(path), path, true, &voce);
  if (presenza == Presenza::Mancante ||
      (presenza == Presenza::Cartella && cartelle_.count(Chiave(path)))) {
    return std::nullopt;
  }
  return voce != nullptr ? voce->sorgente : path;
}

bool TFileSystemTransito::ModifiedTime(const Path& path, std::time_t& modified) {
  if (!Protetto(path)) return disco_.ModifiedTime(path, modified);
  const std::optional<Path> reale = FileReale(path);
  return reale && disco_.ModifiedTime(*reale, modified);
}

bool TFileSystemTransito::FileSize(const Path& path, int64_t& size) {
  if (!Protetto(path)) return disco_.FileSize(path, size);
  const std::optional<Path> reale = FileReale(path);
  return reale && disco_.FileSize(*reale, size);
}

Path TFileSystemTransito::Resolve(const Path& path) {
  if (!Protetto(path)) return disco_.Resolve(path);
  std::lock_guard lock(mutex_);
  Path risolto = ResolveLocked(path);
  // A trailing separator stays as it was given.
  if (!path.empty() && !path.has_filename() && risolto.has_filename()) {
    risolto += Path::preferred_separator;
  }
  return risolto;
}

Path TFileSystemTransito::Canonical(const Path& path) {
  if (!Protetto(path)) return disco_.Canonical(path);
  Path risolto;
  {
    // The lock covers this block only: the call at the end re-enters Canonical, and locking the
    // same mutex twice from one thread is not allowed.
    std::lock_guard lock(mutex_);
    risolto = ResolveLocked(path);
    const std::string chiave = Chiave(path);
    // The disk can canonicalize a name by itself unless the view has an entry for it, made it as a
    // folder, or made the folder around it.
    const bool logico = voci_.count(chiave) != 0 || cartelle_.count(chiave) != 0 ||
                        cartelle_.count(std::string(Genitore(chiave))) != 0;
    if (!logico) return disco_.Canonical(path);
  }
  // A name of the logical view: its folder's canonical form, and its own spelling.
  return Canonical(risolto.parent_path()) / risolto.filename();
}

std::string TFileSystemTransito::WhyNotReplaceable(const Path& path) {
  return disco_.WhyNotReplaceable(path);
}

std::string TFileSystemTransito::WhyFailed(const Path& path) { return disco_.WhyFailed(path); }

bool TFileSystemTransito::IsReadOnly(const Path& path) { return disco_.IsReadOnly(path); }

// Nothing under the data folders changes on disk before the commit, attributes included.
bool TFileSystemTransito::ClearReadOnly(const Path& path) {
  return !Protetto(path) && disco_.ClearReadOnly(path);
}

// Only the target decides: attributes may be read from a protected folder, but applying them to a
// file in one returns false.
bool TFileSystemTransito::CopyAttributes(const Path& from, const Path& to) {
  return !Protetto(to) && disco_.CopyAttributes(from, to);
}

bool TFileSystemTransito::FreeSpace(const Path& folder, int64_t& bytes) {
  return disco_.FreeSpace(folder, bytes);
}

bool TFileSystemTransito::SyncDirectory(const Path& folder) {
  // The data folders change only at the commit, on the file system underneath.
  return Protetto(folder) || disco_.SyncDirectory(folder);
}

bool TFileSystemTransito::OpenReadDeniesWriters() { return disco_.OpenReadDeniesWriters(); }

// Turns the maps into the list of changes to carry out. Folders come first, in key order, which
// puts a parent before its children ("d" sorts before "d/a"). The files follow, also by key and
// not by any dependency between them.
std::vector<TModifica> TFileSystemTransito::Modifiche() {
  std::lock_guard lock(mutex_);
  std::vector<TModifica> modifiche;
  for (const auto& [chiave, nome] : cartelle_) {
    modifiche.push_back({TModifica::Tipo::Cartella, nome, {}});
  }
  // The originals that move to another name must leave their place in any case.
  std::set<std::string> rinominati;
  // Suppose a.txt was renamed to b.txt and a new a.txt was saved with the same content. Skipping
  // it as unchanged would leave a.txt empty once the original has moved away, so such sources are
  // collected first.
  for (const auto& [chiave, voce] : voci_) {
    if (voce.tipo == Voce::Tipo::Originale) rinominati.insert(Chiave(voce.sorgente));
  }
  for (const auto& [chiave, voce] : voci_) {
    const bool originale_qui = disco_.Kind(voce.nome, false) != FileKind::Missing;
    switch (voce.tipo) {
      case Voce::Tipo::Transito: {
        if (!originale_qui) {
          modifiche.push_back({TModifica::Tipo::Nuovo, voce.nome, voce.sorgente});
          break;
        }
        // A file saved again with the very content it had is no change.
        const auto o = originali_.find(Chiave(disco_.Resolve(voce.nome)));
        if (o != originali_.end() && rinominati.count(o->first) == 0 &&
            !o->second.impronta.hash.empty()) {
          int64_t dimensione = -1;
          // Sizes are compared first, which spares reading and hashing the staged file when they
          // already differ. An original that could not be read has no hash and is therefore listed
          // as replaced.
          if (disco_.FileSize(voce.sorgente, dimensione) &&
              dimensione == o->second.impronta.dimensione) {
            const auto nuova = ContenutoFile(disco_, voce.sorgente);
            if (nuova && *nuova == o->second.impronta) break;
          }
        }
        modifiche.push_back({TModifica::Tipo::Sostituito, voce.nome, voce.sorgente});
        break;
      }
      case Voce::Tipo::Originale:
        // The last value tells whether something on disk already occupies the new name. The old
        // name has its own absent entry, so one rename can yield both a Rinominato and a Rimosso,
        // in either order.
        modifiche.push_back({TModifica::Tipo::Rinominato, voce.nome, voce.sorgente, originale_qui});
        break;
      case Voce::Tipo::Assente:
        modifiche.push_back({TModifica::Tipo::Rimosso, voce.nome, {}});
        break;
    }
  }
  return modifiche;
}

// Compares the disk with what the run saw: recorded originals that vanished or changed, and names
// found missing that now exist. The lists are copied under the lock and checked without it, so
// that hashing large files does not hold up other threads.
std::vector<TOriginaleCambiato> TFileSystemTransito::OriginaliCambiati() {
  std::vector<std::pair<Path, TContenutoFile>> da_vedere;
  std::vector<Path> mancanti;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [chiave, o] : originali_) da_vedere.emplace_back(o.reale, o.impronta);
    for (const auto& [chiave, p] : mancanti_) mancanti.push_back(p);
  }
  std::vector<TOriginaleCambiato> cambiati;
  for (const auto& [reale, impronta] : da_vedere) {
    if (disco_.Kind(reale, false) != FileKind::Regular) {
      cambiati.push_back({reale, TOriginaleCambiato::Come::Scomparso});
      continue;
    }
    const auto adesso = ContenutoFile(disco_, reale);
    // A file that was unreadable when recorded and still is counts as unchanged; one that was
    // readable and no longer is counts as modified.
    const bool uguale = adesso ? *adesso == impronta : impronta.hash.empty();
    if (!uguale) cambiati.push_back({reale, TOriginaleCambiato::Come::Modificato});
  }
  for (const Path& p : mancanti) {
    if (disco_.Kind(p, false) != FileKind::Missing) {
      cambiati.push_back({p, TOriginaleCambiato::Come::Comparso});
    }
  }
  return cambiati;
}

// Expects the original's real path, since the records are kept under that key; a file's new name
// after a rename finds nothing. An original that could not be read gives nothing either.
std::optional<TContenutoFile> TFileSystemTransito::Impronta(const Path& path) {
  std::lock_guard lock(mutex_);
  const auto o = originali_.find(Chiave(path));
  if (o == originali_.end() || o->second.impronta.hash.empty()) return std::nullopt;
  return o->second.impronta;
}

// Lets go of the handles that kept writers out. The recorded contents remain, so Impronta and
// OriginaliCambiati still answer afterwards.
void TFileSystemTransito::ChiudiOriginali() {
  std::lock_guard lock(mutex_);
  for (auto& [chiave, o] : originali_) o.presa.reset();
}

}  // namespace qp
