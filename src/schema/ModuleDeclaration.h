// Data modules are declared as data: each table is a list of its fields in order (name, type,
// size, and the display label or width where it is not the default) plus its few settings, and
// a module is the list of its components in creation order. BuildModule turns a declaration
// into components, so a reader compares a table with its declaration at a glance.
#pragma once

#include <span>
#include <string>

#include "engine/DbTypes.h"
#include "engine/MemTableTypes.h"
#include "platform/Component.h"

namespace qp {

// How the migration's tables keep their records in memory. Strings of a declared width far
// above their usual length (notes, addresses, standards' texts) are kept at their length
// rather than their width, so a table takes memory in proportion to its data; files are
// written the same either way.
inline constexpr TmtPerformance kTablePerformance = mtpfBalanced;

class TmtMemTable;
class TmtBinaryStreamFormat;

struct FieldDecl {
  const char* name;
  TFieldType type;
  int size = 0;
  const char* display_label = nullptr;  // null: the field's name
  int display_width = 0;                // 0: the type's default width
};

struct IndexDecl {
  const char* name;
  const char* fields;
  TIndexOptions options = 0;
};

struct TableDecl {
  std::span<const FieldDecl> fields;
  std::span<const IndexDecl> indexes = {};
  const char* index_field_names = "";
  const char* index_name = "";
  const char* master_source = "";  // component name of a data source of the same module
  const char* master_fields = "";
  bool auto_reposition = false;
  bool persistent = false;
};

enum class ComponentKind { Table, DataSource, BinaryFormat };

struct ComponentDecl {
  ComponentKind kind;
  const char* name;
  const TableDecl* table = nullptr;  // kind Table
  const char* dataset = "";          // kind DataSource: component name of its table
};

// Creates the components of `components` in order, owned by `module`, resolves the links
// between them by name, then opens every table, empty, in creation order. Every table gets the
// settings all tables of the archive share (locale 1024, progress on load, save and copy, no
// sort options, one attachable table). Errors (a table that cannot open) propagate.
void BuildModule(TComponent& module, std::span<const ComponentDecl> components);

// The table or format of that component name in `module`; EInvalidOperation when missing, since
// a module without one of its declared components is a programming error.
TmtMemTable* ModuleTable(const TComponent& module, const char* name);
TmtBinaryStreamFormat* ModuleFormat(const TComponent& module, const char* name);

}  // namespace qp
