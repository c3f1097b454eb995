#include "platform/IniFile.h"

#include "platform/Component.h"
#include "platform/Exceptions.h"
#include "platform/Stream.h"
#include "platform/Text.h"

namespace qp {

namespace {

bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// The profile functions hand out a quoted value without its quotes.
std::string_view Unquote(std::string_view value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

// The whole file, or nothing when it is missing or cannot be opened.
std::string ReadWholeFile(const Path& path) {
  if (!FileExists(path)) return {};
  std::string bytes;
  try {
    TFileStream in(path, FileMode::OpenRead);
    char buffer[16384];
    for (;;) {
      const int64_t n = in.Read(buffer, sizeof buffer);
      if (n <= 0) break;
      bytes.append(buffer, static_cast<size_t>(n));
    }
  } catch (const EStreamError&) {
    return {};
  }
  return bytes;
}

}  // namespace

TIniFile::TIniFile(const Path& path) {
  std::string text = ReadWholeFile(path);
  constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
  if (text.starts_with(kUtf8Bom)) {
    text = Utf8ToCp1252(std::string_view(text).substr(kUtf8Bom.size()));
  }
  Parse(text);
}

void TIniFile::Parse(std::string_view text) {
  Section* current = nullptr;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t eol = text.find_first_of("\r\n", pos);
    if (eol == std::string_view::npos) eol = text.size();
    const std::string_view line = Trim(text.substr(pos, eol - pos));
    pos = eol + 1;

    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[') {
      // The name runs to the first ']'; a line without one names the rest of the line.
      std::string_view name = line.substr(1);
      if (const size_t close = name.find(']'); close != std::string_view::npos) {
        name = name.substr(0, close);
      }
      sections_.push_back(Section{std::string(Trim(name)), {}, {}});
      // emplace keeps the first section of a name: lookups never see a later one.
      first_section_.emplace(UpperCaseAscii(sections_.back().name), sections_.size() - 1);
      current = &sections_.back();
      continue;
    }
    const size_t eq = line.find('=');
    if (current == nullptr || eq == std::string_view::npos) continue;
    const std::string_view key = Trim(line.substr(0, eq));
    const std::string_view value = Unquote(Trim(line.substr(eq + 1)));
    current->entries.push_back(Entry{std::string(key), std::string(value)});
    current->first_entry.emplace(UpperCaseAscii(key), current->entries.size() - 1);
  }
}

const TIniFile::Section* TIniFile::FindSection(std::string_view name) const {
  const auto it = first_section_.find(UpperCaseAscii(name));
  return it != first_section_.end() ? &sections_[it->second] : nullptr;
}

const TIniFile::Entry* TIniFile::FindEntry(std::string_view section, std::string_view key) const {
  const Section* s = FindSection(section);
  if (s == nullptr) return nullptr;
  const auto it = s->first_entry.find(UpperCaseAscii(key));
  return it != s->first_entry.end() ? &s->entries[it->second] : nullptr;
}

std::vector<std::string> TIniFile::ReadSections() const {
  std::vector<std::string> names;
  names.reserve(sections_.size());
  for (const Section& s : sections_) names.push_back(s.name);
  return names;
}

std::vector<std::string> TIniFile::ReadSection(std::string_view section) const {
  std::vector<std::string> keys;
  if (const Section* s = FindSection(section)) {
    for (const Entry& e : s->entries) keys.push_back(e.key);
  }
  return keys;
}

std::string TIniFile::ReadString(std::string_view section, std::string_view key,
                                 std::string_view default_value) const {
  const Entry* e = FindEntry(section, key);
  return e != nullptr ? e->value : std::string(default_value);
}

}  // namespace qp
