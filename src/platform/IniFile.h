// A read-only ini file with the rules of the Windows profile functions, for registers that
// the main program writes and the migrator only reads. The whole file is read once, when the
// object is made; later changes to the file are not seen.
//
// Rules:
// - "[name]" opens a section; "key=value" lines belong to the section above them. Lines
//   before the first section, lines without "=" and lines starting with ";" are ignored.
// - Section and key names are compared ignoring ASCII letter case. When a section name occurs
//   twice, lookups see only the first section of that name; when a key occurs twice in a
//   section, the first one wins.
// - Blanks and control characters around names and values are dropped; a value enclosed in a
//   matching pair of double or single quotes loses the quotes (so a value may keep blanks).
// - A missing section or key yields the caller's default; a key written with nothing after
//   "=" yields the empty text, not the default.
// - A missing or unreadable file reads as a file without sections.
// - Every lookup is a hashed search on the name, so reading a register costs time in
//   proportion to its size, however many sections or keys it holds.
// - Text is Windows-1252 bytes; lines end in CRLF, LF or a lone CR. A file that starts with a
//   UTF-8 byte order mark is taken as UTF-8 and converted.
//
// Hand-written rather than taken from a library: the ini libraries at hand either compare
// names with letter case, reject or merge repeated keys, or strip comments after values, and
// each of those would read some registers differently from the main program.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/FileSystem.h"

namespace qp {

class TIniFile {
 public:
  // Reads `path` through the current FileSystem.
  explicit TIniFile(const Path& path);

  // The section names in file order, repeated names included.
  std::vector<std::string> ReadSections() const;
  // The key names of the first section named `section`, in file order; empty when it is
  // missing.
  std::vector<std::string> ReadSection(std::string_view section) const;

  std::string ReadString(std::string_view section, std::string_view key,
                         std::string_view default_value) const;

 private:
  struct Entry {
    std::string key;
    std::string value;
  };
  // Names folded to upper case (ASCII letters only, as SameText compares them) -> position of
  // the first occurrence.
  using NameIndex = std::unordered_map<std::string, size_t>;
  struct Section {
    std::string name;
    std::vector<Entry> entries;
    NameIndex first_entry;
  };

  void Parse(std::string_view text);
  const Section* FindSection(std::string_view name) const;
  const Entry* FindEntry(std::string_view section, std::string_view key) const;

  std::vector<Section> sections_;
  NameIndex first_section_;
};

}  // namespace qp
