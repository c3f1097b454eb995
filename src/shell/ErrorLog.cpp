#include "shell/ErrorLog.h"

#include <exception>
#include <vector>

#include "migration/driver/CartellaDebug.h"
#include "platform/Exceptions.h"
#include "platform/Stream.h"
#include "platform/SysUtils.h"

namespace qp {

namespace {

// Splits text into lines the way a string list loads a text file: CR LF, a lone CR and a lone
// LF each end a line; a last line without an end still counts; nothing after a final end.
std::vector<std::string> DividiRighe(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      lines.emplace_back(text, start, i - start);
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      start = ++i;
    } else {
      ++i;
    }
  }
  if (start < text.size()) lines.emplace_back(text, start, text.size() - start);
  return lines;
}

std::string LeggiTesto(const Path& path) {
  TFileStream in(path, FileMode::OpenRead);
  std::string text(static_cast<size_t>(in.Size()), '\0');
  in.ReadBuffer(text.data(), static_cast<int64_t>(text.size()));
  return text;
}

}  // namespace

void AggiungiRiga(const Path& path, const std::string& line) {
  Path temp = path;
  temp += ".tmp";
  try {
    std::vector<std::string> lines;
    if (FileExists(path)) lines = DividiRighe(LeggiTesto(path));
    lines.push_back(line);

    std::string text;
    for (const auto& l : lines) {
      text += l;
      text += "\r\n";
    }
    {
      TFileStream out(temp, FileMode::Create);
      out.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
      out.Flush();
    }
    if (!CurrentFileSystem().RenameReplace(temp, path)) {
      throw EInOutError("Cannot replace " + TextFromPath(path));
    }
  } catch (const std::exception&) {
    // A log that cannot be written must not turn one error into two: the line is lost.
    CurrentFileSystem().RemoveFile(temp);
  }
}

void ScriviLog(TApplication& app, const Path& installation_folder,
               const std::string& prompted_message, const std::string& error_message,
               const std::string& function, int line, const std::string& module,
               const void* /*error_object*/, const void* /*error_address*/,
               const std::string& error_type_name, const std::string& throw_file, int throw_line,
               int8_t level) {
  if (level > LivelloLog) return;

  // Read before the box, which may stay open for a while.
  const std::string data = DateToStr(Date());
  const std::string ora = TimeToStr(Time());

  if (!prompted_message.empty() && prompted_message != "0") {
    app.MessageBox(prompted_message,
                   "Errore nell'applicazione - (" + module + "," + IntToStr(line) + ")");
  }

  // A folder that cannot be made, or one that is not the installation's own, loses the entry
  // quietly, as a file that cannot be written does.
  const Path file = FileDiDebug(installation_folder, kNomeFileLog);
  if (file.empty()) return;

  const std::string eccezione =
      error_type_name + ", modulo " + throw_file + ", riga " + IntToStr(throw_line);
  const std::string righe[] = {
      "Errore livello " + IntToStr(level) + " in " + app.Title(),
      data + " - " + ora + ": '" + error_message + "'.",
      "PromptedMessage: " + prompted_message,
      "Exception (NONVTF): " + eccezione,
      "Exception: " + eccezione + ".",
      "Catch: Modulo " + module + ", riga " + IntToStr(line) + ", funzione " + function + ".",
      std::string(80, '-'),
  };
  for (const auto& riga : righe) AggiungiRiga(file, riga);
}

}  // namespace qp
