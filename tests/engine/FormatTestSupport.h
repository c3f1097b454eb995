// Shared vocabulary of the stream format tests: hex dumps, message checks, small tables.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "engine/BinaryStreamFormat.h"
#include "engine/MemTable.h"
#include "platform/Exceptions.h"
#include "platform/Stream.h"

namespace qp::test {

inline std::string Hex(std::string_view bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (const char b : bytes) {
    const auto c = static_cast<unsigned char>(b);
    if (!out.empty()) out += ' ';
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

inline std::string Unhex(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i < hex.size();) {
    if (hex[i] == ' ') {
      ++i;
      continue;
    }
    out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    i += 2;
  }
  return out;
}

// Expects `stmt` to throw `Type` with exactly `text` as message.
#define EXPECT_THROW_MSG(stmt, Type, text)                                \
  do {                                                                    \
    try {                                                                 \
      stmt;                                                               \
      ADD_FAILURE() << "no exception from " #stmt;                        \
    } catch (const Type& e) {                                             \
      EXPECT_EQ(std::string(e.what()), std::string(text)) << #stmt;       \
    } catch (const std::exception& e) {                                   \
      ADD_FAILURE() << "wrong exception from " #stmt << ": " << e.what(); \
    }                                                                     \
  } while (0)

// A component tree root owning the tables and formats of one test.
class FormatFixture : public ::testing::Test {
 protected:
  FormatFixture() : root_(nullptr) {}

  TmtMemTable* NewTable(const char* name = "Tabella") {
    auto* t = new TmtMemTable(&root_);
    t->SetName(name);
    return t;
  }
  TmtBinaryStreamFormat* NewFormat() { return new TmtBinaryStreamFormat(&root_); }

  // The bytes of `table` saved with `format` (a default binary format when null).
  std::string SaveBytes(TmtMemTable* table, TmtCustomStreamFormat* format = nullptr) {
    TMemoryStream stream;
    table->SaveToStreamViaFormat(stream, format ? format : NewFormat());
    return stream.ToString();
  }
  void LoadBytes(TmtMemTable* table, std::string_view bytes,
                 TmtCustomStreamFormat* format = nullptr) {
    TMemoryStream stream;
    stream.Assign(bytes);
    table->LoadFromStreamViaFormat(stream, format ? format : NewFormat());
  }
  // Appends one record; `fill` sets its fields.
  template <typename F>
  static void AddRecord(TmtMemTable* table, F&& fill) {
    table->Append();
    fill();
    table->Post();
  }

  TComponent root_;
};

}  // namespace qp::test
