// What the subcommands of quenipor-cli share: the error that ends the tool with a one-line
// reason, paths from the command line, the output (standard output or a file), reading a
// table file together with the format version it was written in, and the names the tool
// prints for field types, field kinds, index options and record version states.
//
// Texts inside the tool are Windows-1252 like the rest of the system; they become UTF-8 only
// when written out (Scrivi*, ScriviErrore), and UTF-16 on a Windows console (platform/Console.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/DbTypes.h"
#include "platform/Exceptions.h"
#include "platform/FileSystem.h"

namespace qp {

class TmtMemTable;
class TField;

namespace cli {

// A failure the tool reports on standard error in one line ("quenipor-cli: " + message) before
// it ends with exit code 1. The message is Windows-1252.
class ECliErrore : public Exception {
 public:
  using Exception::Exception;
  const char* ClassName() const noexcept override { return "ECliErrore"; }
};

// Exit codes: 0 success, 1 the command failed (or a check found a run that would fail),
// 2 the command line is wrong.
inline constexpr int kEsitoOk = 0;
inline constexpr int kEsitoErrore = 1;
inline constexpr int kEsitoUso = 2;

// A path as typed on the command line (UTF-8 on every platform the tool is built for).
Path PercorsoDaArgomento(const std::string& argomento);
// A path for a message (Windows-1252, like every message text).
std::string TestoPercorso(const Path& percorso);

// The installation folder named on the command line, made absolute; ECliErrore unless it holds
// Tarvelonica.exe.
Path CartellaInstallazione(const std::string& argomento);

// Completes or undoes what an interrupted run left in the installation, as a start of the
// program does, and says on standard error what it found and did; ECliErrore when it could
// neither complete nor undo it.
void RecuperaInstallazione(const Path& cartella);

// Where a command writes its result: standard output (platform/Console.h: UTF-8 to a pipe or a
// file, UTF-16 to a Windows console), or a file created (or truncated) through the platform's
// file layer, always UTF-8. Text given is UTF-8. Write failures raise ECliErrore.
class TUscita {
 public:
  // An empty path means standard output.
  explicit TUscita(const Path& file);
  ~TUscita();
  TUscita(const TUscita&) = delete;
  TUscita& operator=(const TUscita&) = delete;

  void Scrivi(std::string_view utf8);
  // Windows-1252 text, converted.
  void ScriviAnsi(std::string_view cp1252);
  // Flushes; a file is synced to the device.
  void Chiudi();

 private:
  Path file_;
  std::unique_ptr<FileHandle> handle_;
  std::string buffer_;
  void Svuota();
};

// A table file read into a table of its own: the fields, index definitions and records that
// the file holds, with the format version the reader found in its header.
struct TFileTabellaLetto {
  std::unique_ptr<TmtMemTable> tabella;
  int32_t versione = 0;
};

// Reads the table file at `percorso`. A missing file or a file the engine cannot read raises
// ECliErrore naming the file and the engine's reason.
TFileTabellaLetto LeggiFileTabella(const Path& percorso);

// The names files store for field types ("String"), field kinds ("Data") and the Italian
// names of record version states ("non modificato").
std::string NomeTipo(TFieldType tipo);
std::string NomeGenere(TFieldKind genere);
std::string NomeStato(TUpdateStatus stato);
// Index options as a readable list ("univoco, discendente"), "-" when none.
std::string NomiOpzioniIndice(uint32_t opzioni);

// Windows-1252 text to UTF-8.
std::string Utf8(std::string_view cp1252);

// Windows-1252 text on standard error, as the user's terminal or console shows it. A failed
// write is not reported: standard error is where failures would be reported.
void ScriviErrore(std::string_view cp1252);

}  // namespace cli
}  // namespace qp
