// What the table file fuzzer does with one input, shared with the test that replays the corpus
// and the regression inputs in the normal build.
//
// The input is loaded as a whole table file into a fresh table with a default binary format. A
// load may fail, but only with one of the system's errors (qp::Exception); anything else
// escaping is a finding. A load that succeeds must have read every byte of the input (a file
// that goes on after the table is a damaged one, never a shorter table) and must hold exactly
// the record entries it read. The table then goes through two more save-and-load rounds: the
// images of the second and third saves must be equal. (The first save may differ from the
// second: a stored date of 0.0, say, is written as a value but reads back as null.)
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "engine/BinaryStreamFormat.h"
#include "engine/MemTable.h"
#include "platform/Component.h"
#include "platform/Exceptions.h"
#include "platform/Stream.h"

namespace qp::fuzz {

enum class LoadOutcome { kLoaded, kRefused };

[[noreturn]] inline void Finding(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

inline LoadOutcome LoadTableFromBytes(const uint8_t* data, size_t size) {
  TComponent root(nullptr);
  auto* table = new TmtMemTable(&root);
  table->SetName("Tabella");
  auto* format = new TmtBinaryStreamFormat(&root);
  // Counted as the loader hands them over, one call per record entry read.
  int entries = 0;
  table->OnLoadRecord = [&](TDataSet*, bool&) { ++entries; };
  TMemoryStream in;
  in.Assign(std::string_view(reinterpret_cast<const char*>(data), size));
  try {
    table->LoadFromStreamViaFormat(in, format);  // from the start: the whole input is the file
  } catch (const Exception&) {
    return LoadOutcome::kRefused;
  }
  table->OnLoadRecord = nullptr;
  if (in.Position() != in.Size()) Finding("a whole-file load left bytes unread");
  if (!table->Active()) return LoadOutcome::kRefused;
  if (table->LoadCount() != entries || table->Common().RecordCount() != entries) {
    Finding("a load holds another number of records than the entries it read");
  }

  auto round = [&](TmtMemTable* from, const char* name) {
    auto* image = new TMemoryStream;
    from->SaveToStreamViaFormat(*image, format);
    auto* to = new TmtMemTable(&root);
    to->SetName(name);
    to->LoadFromStreamViaFormat(*image, format);
    return std::pair<std::unique_ptr<TMemoryStream>, TmtMemTable*>(image, to);
  };
  auto [first, second_table] = round(table, "Seconda");
  auto [second, third_table] = round(second_table, "Terza");
  TMemoryStream third;
  third_table->SaveToStreamViaFormat(third, format);
  if (second->ToString() != third.ToString()) {
    Finding("a loaded table does not write back what it read");
  }
  return LoadOutcome::kLoaded;
}

}  // namespace qp::fuzz
