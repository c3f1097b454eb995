// Vocabulary of the engine core tests: small tables declared the way the data modules declare
// them, and a check that an operation fails with an exact message.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/Collation.h"
#include "engine/MemTable.h"
#include "platform/Component.h"
#include "platform/Exceptions.h"

namespace qp::test {

#define EXPECT_FAILS_WITH(stmt, Type, text)                \
  do {                                                     \
    try {                                                  \
      stmt;                                                \
      ADD_FAILURE() << "no error from: " #stmt;            \
    } catch (const Type& e) {                              \
      EXPECT_EQ(std::string(e.what()), std::string(text)); \
    } catch (const std::exception& e) {                    \
      ADD_FAILURE() << "other error: " << e.what();        \
    }                                                      \
  } while (0)

struct FieldSpec {
  const char* name;
  TFieldType type;
  int size = 0;
};

// A container for the tables of a test, like a data module; frees them at the end. Text
// comparison follows the Italian collation so results do not depend on the machine.
class Module : public TComponent {
 public:
  Module() : TComponent(nullptr) { SetUserDefaultLocale("it_IT"); }
  ~Module() override { DestroyComponents(); }

  // A table with design-time field objects, closed.
  TmtMemTable* Table(const std::string& name, const std::vector<FieldSpec>& fields) {
    auto* t = new TmtMemTable(this);
    t->SetName(name);
    for (const FieldSpec& f : fields) CreateField(t, f.type, f.name, f.size);
    return t;
  }
  TmtMemTable* OpenTable(const std::string& name, const std::vector<FieldSpec>& fields) {
    TmtMemTable* t = Table(name, fields);
    t->Open();
    return t;
  }
  TDataSource* Source(TDataSet* ds) {
    auto* s = new TDataSource(this);
    s->SetDataSet(ds);
    return s;
  }
};

// Appends one record whose fields take `values` as text, in field order ("" leaves null).
inline void AppendRow(TDataSet* t, const std::vector<std::string>& values) {
  t->Append();
  for (size_t i = 0; i < values.size(); ++i) {
    if (!values[i].empty()) t->Fields(static_cast<int>(i))->SetAsString(values[i]);
  }
  t->Post();
}

// The text of field `name` for every visible record, from the first.
inline std::vector<std::string> Column(TDataSet* t, const char* name) {
  std::vector<std::string> out;
  t->First();
  while (!t->Eof()) {
    TField* f = t->FieldByName(name);
    out.push_back(f->IsNull() ? "<null>" : f->AsString());
    t->Next();
  }
  return out;
}

}  // namespace qp::test
