// Shared test vocabulary: temporary folders, a message-box recorder, and Windows-1252 text
// written as readable UTF-8 literals.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ErrorDisplay.h"

namespace qp::test {

// UTF-8 source text as the Windows-1252 bytes the system holds in memory.
std::string Ansi(std::string_view utf8);

// A fresh folder below the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

void WriteFile(const std::filesystem::path& path, std::string_view bytes);
std::string ReadFile(const std::filesystem::path& path);

// The inputs of a fuzz corpus or regression folder: its regular files but the notes (*.md), in
// name order; none when the folder is missing.
std::vector<std::filesystem::path> FilesIn(const std::filesystem::path& folder);

struct RecordedBox {
  std::string text;     // Windows-1252, as the system passed it
  std::string caption;  // Windows-1252
  TMsgIcon icon;
};

// Records every box instead of showing it.
class RecordingErrorDisplay : public ErrorDisplay {
 public:
  void ShowMessageBox(const std::string& text, const std::string& caption, TMsgIcon icon) override {
    boxes.push_back({text, caption, icon});
  }
  std::vector<RecordedBox> boxes;
};

}  // namespace qp::test
