/*
 * Turns declaration tables into live components in two passes. The first creates and configures
 * everything in declared order; the second connects data sources, tables and masters by name,
 * which lets a row refer to one further down the list. Tables stay in their loading state through
 * both passes, so they open only with their links in place. ModuleTable and ModuleFormat serve the
 * second pass and the modules' constructors alike.
 */
#include "schema/ModuleDeclaration.h"

#include <vector>

#include "engine/BinaryStreamFormat.h"
#include "engine/DataSet.h"
#include "engine/Fields.h"
#include "engine/MemTable.h"
#include "platform/Exceptions.h"

namespace qp {

namespace {

void DeclareTable(TmtMemTable& table, const TableDecl& decl) {
  table.SetAttachedAutoRefresh(true);
  table.SetAttachMaxCount(1);
  table.SetSortOptions(0);
  table.SetProgressFlags(ProgressBit(mtpcLoad) | ProgressBit(mtpcSave) | ProgressBit(mtpcCopy));
  // LanguageID 0, SubLanguageID 1, SortID 0: locale 1024, the user's default locale.
  table.SetLanguageID(0);
  // Windows packs a locale as sublanguage times 1024 plus language, with the sort order above
  // them: 1 * 1024 + 0 gives 1024.
  table.SetSubLanguageID(1);
  table.SetSortID(0);
  for (const FieldDecl& f : decl.fields) {
    // Fields are created in declaration order, which is the stored order, so moving a row in a
    // declaration changes the table's layout.
    TField* field = CreateField(&table, f.type, f.name, f.size);
    if (f.display_label != nullptr) field->SetDisplayLabel(f.display_label);
    if (f.display_width > 0) field->SetDisplayWidth(f.display_width);
  }
  for (const IndexDecl& index : decl.indexes) {
    table.IndexDefs().Add(index.name, index.fields, index.options);
  }
  table.SetIndexFieldNames(decl.index_field_names);
  table.SetIndexName(decl.index_name);
  table.SetAutoReposition(decl.auto_reposition);
  table.SetPersistent(decl.persistent);
  table.SetActive(true);  // opens once the module has finished loading
}

}  // namespace

void BuildModule(TComponent& module, std::span<const ComponentDecl> components) {
  module.BeginLoading();
  std::vector<TmtMemTable*> tables;
  for (const ComponentDecl& decl : components) {
    switch (decl.kind) {
      case ComponentKind::Table: {
        auto* table = new TmtMemTable(&module);
        table->SetName(decl.name);
        table->SetPerformance(kTablePerformance);
        // Must precede DeclareTable, which sets the table active: the loading state holds the
        // opening back until EndLoading below.
        table->BeginLoading();
        DeclareTable(*table, *decl.table);
        tables.push_back(table);
        break;
      }
      case ComponentKind::DataSource: {
        auto* source = new TDataSource(&module);
        source->SetName(decl.name);
        break;
      }
      case ComponentKind::BinaryFormat: {
        auto* format = new TmtBinaryStreamFormat(&module);
        format->SetName(decl.name);
        format->SetBufferSize(16384);
        break;
      }
    }
  }
  // Links name components that may be declared later, so they are resolved once all exist.
  for (const ComponentDecl& decl : components) {
    if (decl.kind == ComponentKind::DataSource) {
      // The first pass created a TDataSource under this name, so the cast needs no check as long
      // as component names are unique within the module.
      auto* source = static_cast<TDataSource*>(module.FindComponent(decl.name));
      source->SetDataSet(ModuleTable(module, decl.dataset));
    } else if (decl.kind == ComponentKind::Table && decl.table->master_source[0] != '\0') {
      // A master source is named by hand in the declaration, so its existence and type are
      // checked.
      auto* source = dynamic_cast<TDataSource*>(module.FindComponent(decl.table->master_source));
      if (source == nullptr) {
        throw EInvalidOperation(std::string("Missing data source ") + decl.table->master_source);
      }
      TmtMemTable* table = ModuleTable(module, decl.name);
      table->SetMasterSource(source);
      table->SetMasterFields(decl.table->master_fields);
    } else if (decl.kind == ComponentKind::Table) {
      // Master fields without a master source are kept as declared; they link nothing.
      ModuleTable(module, decl.name)->SetMasterFields(decl.table->master_fields);
    }
  }
  // Follows creation order, not the order of links: a detail table may be released before its
  // master.
  for (TmtMemTable* table : tables) table->EndLoading();
  module.EndLoading();
}

TmtMemTable* ModuleTable(const TComponent& module, const char* name) {
  // A component of that name but another type also gives null here, and so counts as missing.
  auto* table = dynamic_cast<TmtMemTable*>(module.FindComponent(name));
  if (table == nullptr) throw EInvalidOperation(std::string("Missing table ") + name);
  return table;
}

TmtBinaryStreamFormat* ModuleFormat(const TComponent& module, const char* name) {
  auto* format = dynamic_cast<TmtBinaryStreamFormat*>(module.FindComponent(name));
  if (format == nullptr) throw EInvalidOperation(std::string("Missing format ") + name);
  return format;
}

}  // namespace qp
