// The last-resort error log of the unit Supporto. Only start-up's top-level handler writes to
// it: one entry of seven lines per error that escaped everything else, appended to
// <installation folder>Debug\Quenipor.log (Windows-1252 text, lines ended by CR LF). Entries
// are only ever appended; nothing truncates, rotates or deletes the file.
//
// The log never makes things worse for its caller: a folder or file that cannot be made, read
// or written loses the entry silently.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Application.h"
#include "platform/FileSystem.h"

namespace qp {

// Entries whose level is above this threshold are not written.
inline constexpr int8_t LivelloLog = 0;

// The log's file name in the installation's "Debug" folder (CartellaDebug.h).
inline constexpr char kNomeFileLog[] = "Quenipor.log";

// Records one error. When `level` is above LivelloLog nothing happens. Otherwise, when
// `prompted_message` is neither empty nor "0", it is first shown to the user in an error box
// captioned "Errore nell'applicazione - (<module>,<line>)"; then the "Debug" folder is made
// (with any missing parents) and the entry's seven lines are appended to the log, each
// through AggiungiRiga. Nothing is written when "Debug" is not a real folder of the
// installation or the log is not a regular file there (FileDiDebug). `error_object` and
// `error_address` are accepted for the callers' sake and not used. `app` supplies the title written
// into the entry and shows the box.
void ScriviLog(TApplication& app, const Path& installation_folder,
               const std::string& prompted_message, const std::string& error_message,
               const std::string& function, int line, const std::string& module,
               const void* error_object, const void* error_address,
               const std::string& error_type_name, const std::string& throw_file, int throw_line,
               int8_t level);

// Appends `line` to the text file at `path`: reads the lines it already holds (none when it
// does not exist), adds `line` and writes them all back with CR LF ends. The new content is
// written beside the file and renamed over it, so a failed write leaves the earlier entries
// as they were. Errors are swallowed: the line is then lost and nothing is shown.
void AggiungiRiga(const Path& path, const std::string& line);

}  // namespace qp
