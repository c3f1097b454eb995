// Whether a program is running from a given executable file, on this PC or on any other.
//
// Windows keeps an executable open, without write sharing, for as long as a process runs from
// it; the file server of a shared folder does the same for the PCs that started it from there.
// So the file cannot be opened for writing without sharing while the program runs anywhere:
// the open fails with a sharing violation (an open for DELETE does not tell, since Windows
// lets a running image be renamed). Where that open is refused for another reason (a standard
// user under Program Files may not write there at all), the image paths of this PC's processes
// are compared with the file instead; that fallback cannot see other PCs.
#pragma once

#include <functional>
#include <vector>

#include "platform/FileSystem.h"

namespace qp {

// How the open for writing without sharing of the executable went.
enum class ExecutableOpen {
  Opened,            // no process holds it
  SharingViolation,  // a process, here or on another PC, runs from it
  Refused,           // refused for another reason (access denied, a read-only medium, ...)
};

// The judgement on what was found: running on a sharing violation; after another refusal,
// running when one of `process_images` names `executable`, as Windows compares names (letter
// case ignored, '/' and '\' alike, a verbatim prefix \\?\ ignored); not running when the file
// could be opened. Paths are taken as given: the caller makes both sides absolute, in their
// long form. Touches nothing.
bool JudgeProgramRunning(ExecutableOpen open, const Path& executable,
                         const std::vector<Path>& process_images);

// The fallback alone: true when one of this PC's processes has `executable` as its image, both
// made absolute and long (no 8.3 names) before they are compared as above; a process whose
// image cannot be queried (another user's, a protected one) is skipped. False elsewhere than on
// Windows.
bool ProcessRunningFrom(const Path& executable);

// True while a program runs from `executable` (on Windows by the open above and, when refused,
// by this PC's process list; a process whose image cannot be queried is skipped). Elsewhere,
// where programs keep no such hold, false. A detector installed by a test answers instead.
// A missing file is no running program.
bool ProgramRunning(const Path& executable);

// Installs `detector` in place of the system's for the lifetime of this object, so that tests
// make a program appear to run (tests only; not thread-safe to install, though the detector may
// be called from the thread a run works on).
class ScopedRunningProgramDetector {
 public:
  using Detector = std::function<bool(const Path& executable)>;
  explicit ScopedRunningProgramDetector(Detector detector);
  ~ScopedRunningProgramDetector();
  ScopedRunningProgramDetector(const ScopedRunningProgramDetector&) = delete;
  ScopedRunningProgramDetector& operator=(const ScopedRunningProgramDetector&) = delete;

 private:
  Detector detector_;
  const Detector* previous_;
};

}  // namespace qp
