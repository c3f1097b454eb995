#include "engine/StreamFormat.h"

#include <string>
#include <typeinfo>

#if defined(__GNUG__)
#include <cxxabi.h>

#include <cstdlib>
#endif

#include "engine/Finally.h"
#include "engine/MemTable.h"
#include "platform/Exceptions.h"

namespace qp {

namespace {

std::string ClassNameOf(const void* object, const std::type_info& type) {
  if (object == nullptr) return "nil";
  std::string name = type.name();
#if defined(__GNUG__)
  int status = 0;
  char* demangled = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
  if (status == 0 && demangled != nullptr) name = demangled;
  std::free(demangled);
#endif
  const size_t colon = name.rfind("::");
  if (colon != std::string::npos) name = name.substr(colon + 2);
  const size_t blank = name.rfind(' ');
  if (blank != std::string::npos) name = name.substr(blank + 1);
  return name;
}

// The format's field selections have room for one entry per possible table field and one
// more; the engine refuses tables beyond kmtMaxFields anyway.
constexpr size_t kMaxSelection = kmtMaxFields + 1;

}  // namespace

// ---------------------------------------------------------------------------------------------
// The format component.

TmtCustomStreamFormat::TmtCustomStreamFormat(TComponent* owner) : TComponent(owner) {}

TmtCustomStreamFormat::~TmtCustomStreamFormat() = default;

void TmtCustomStreamFormat::Assign(const TComponent* source) {
  const auto* other = dynamic_cast<const TmtCustomStreamFormat*>(source);
  if (other == nullptr) {
    const std::string from = source == nullptr ? "nil" : ClassNameOf(source, typeid(*source));
    const std::string to = ClassNameOf(this, typeid(*this));
    throw EConvertError(FormatMessage("Cannot assign a %s to a %s", from.c_str(), to.c_str()));
  }
  sfData = other->sfData;
  sfCalculated = other->sfCalculated;
  sfLookup = other->sfLookup;
  sfNonVisible = other->sfNonVisible;
  sfBlobs = other->sfBlobs;
  sfDef = other->sfDef;
  sfIndexDef = other->sfIndexDef;
  sfFiltered = other->sfFiltered;
  sfIgnoreRange = other->sfIgnoreRange;
  sfIgnoreMasterDetail = other->sfIgnoreMasterDetail;
  sfDeltas = other->sfDeltas;
  sfDontFilterDeltas = other->sfDontFilterDeltas;
  sfAppend = other->sfAppend;
  sfFieldKind = other->sfFieldKind;
  sfFromStart = other->sfFromStart;
}

// ---------------------------------------------------------------------------------------------
// Saving.

void TmtCustomStreamFormat::DetermineSaveFields(TmtCustomMemTable& table) {
  const int count = table.FieldCount();
  save_fields_.assign(static_cast<size_t>(count), -1);
  if (static_cast<size_t>(count) > kMaxSelection) {
    throw EMemTableError("Too many fielddefs. Please raise MT_MAX_FIELDS value.");
  }
  for (int i = 0; i < count; ++i) {
    const TField* field = table.Fields(i);
    int& entry = save_fields_[static_cast<size_t>(i)];
    entry = -1;
    if (field->IsBlob()) {
      if (sfBlobs.Contains(sfSaveBlobs)) entry = i;
      continue;
    }
    switch (field->FieldKind()) {
      case fkData:
      case fkInternalCalc:
        if (sfData.Contains(sfSaveData)) entry = i;
        break;
      case fkCalculated:
        if (sfCalculated.Contains(sfSaveCalculated)) entry = i;
        break;
      case fkLookup:
        if (sfLookup.Contains(sfSaveLookup)) entry = i;
        break;
      default:
        entry = -1;
        break;
    }
    if (!field->Visible() && !sfNonVisible.Contains(sfSaveNonVisible)) entry = -1;
  }
}

void TmtCustomStreamFormat::BeforeSave(TmtCustomMemTable& table) {
  save_ = {};
  table.DisableControls();
  save_.controls_disabled = true;
  table.Lock();
  save_.locked = true;

  table.SetTableState(mtstSave);
  save_.state_set = true;
  table.Progress(0, mtpcSave);

  save_.filtered = table.Filtered();
  save_.range_active = table.RangeActive();
  save_.master_detail_active = table.MasterDetailActive();
  save_.switched = true;
  if (table.Filtered() && sfFiltered.Contains(sfSaveFiltered)) table.SetFiltered(false);
  if (table.MasterDetailActive() && sfIgnoreMasterDetail.Contains(sfSaveIgnoreMasterDetail)) {
    table.SetMasterDetailActive(false);
  }
  if (table.RangeActive() && sfIgnoreRange.Contains(sfSaveIgnoreRange)) {
    table.SetRangeActive(false);
  }

  if (OnCompress) {
    own_stream_ = std::make_unique<TMemoryStream>();
    work_stream_ = own_stream_.get();
  } else {
    work_stream_ = orig_stream_;
  }
  save_.stream_ready = true;
  if (sfAppend.Contains(sfSaveAppend)) {
    work_stream_->Seek(0, SeekOrigin::End);
  } else if (!sfAppend.Contains(sfSaveInsert)) {
    work_stream_->SetSize(0);
    work_stream_->SetPosition(0);
  }

  DetermineSaveFields(table);
}

void TmtCustomStreamFormat::Save(TmtCustomMemTable& table) {
  if (OnBeforeSave) OnBeforeSave(this);
  SaveDef(table);
  SaveData(table);
  if (OnAfterSave) OnAfterSave(this);
}

void TmtCustomStreamFormat::AfterSave(TmtCustomMemTable& table) {
  Finally forget([&] {
    own_stream_.reset();
    work_stream_ = nullptr;
    save_ = {};
  });
  RunEach(
      [&] {
        if (save_.stream_ready && OnCompress && own_stream_ != nullptr && orig_stream_ != nullptr) {
          OnCompress(&table, *own_stream_, *orig_stream_);
        }
      },
      [&] {
        if (save_.switched) table.SetMasterDetailActive(save_.master_detail_active);
      },
      [&] {
        if (save_.switched) table.SetRangeActive(save_.range_active);
      },
      [&] {
        if (save_.switched && table.Filtered() != save_.filtered) table.SetFiltered(save_.filtered);
      },
      [&] {
        if (save_.state_set) table.SetTableState(mtstBrowse);
      },
      [&] {
        if (save_.state_set) table.Progress(100, mtpcSave);
      },
      [&] {
        if (save_.locked) table.Unlock();
      },
      [&] {
        if (save_.controls_disabled) table.EnableControls();
      });
}

// ---------------------------------------------------------------------------------------------
// Loading.

void TmtCustomStreamFormat::DetermineLoadFieldIDs(TmtCustomMemTable& table,
                                                  std::vector<std::string>& ids,
                                                  TmtDetermineLoadFieldsSituation) {
  ids.clear();
  for (int i = 0; i < table.FieldCount(); ++i) ids.push_back(table.Fields(i)->DisplayLabel());
}

void TmtCustomStreamFormat::DetermineLoadFields(TmtCustomMemTable& table,
                                                TmtDetermineLoadFieldsSituation situation) {
  std::vector<std::string> ids;
  DetermineLoadFieldIDs(table, ids, situation);
  load_field_count_ = static_cast<int>(ids.size());
  load_fields_.assign(ids.size(), -1);
  for (int i = 0; i < load_field_count_; ++i) {
    int index = -1;
    DetermineLoadFieldIndex(table, ids[static_cast<size_t>(i)], load_field_count_, i, index,
                            situation);
    if (index >= 0) {
      if (index >= table.FieldCount()) {
        index = -1;
      } else {
        const TField* field = table.Fields(index);
        bool allowed;
        switch (field->FieldKind()) {
          case fkData:
          case fkInternalCalc:
            allowed = sfData.Contains(sfLoadData);
            break;
          case fkCalculated:
            allowed = sfCalculated.Contains(sfLoadCalculated);
            break;
          case fkLookup:
            allowed = sfLookup.Contains(sfLoadLookup);
            break;
          default:
            allowed = false;
            break;
        }
        if (field->IsBlob() && !sfBlobs.Contains(sfLoadBlobs)) allowed = false;
        if (!field->Visible() && !sfNonVisible.Contains(sfLoadNonVisible)) allowed = false;
        if (!allowed) index = -1;
      }
    }
    load_fields_[static_cast<size_t>(i)] = index;
  }
}

void TmtCustomStreamFormat::BeforeLoad(TmtCustomMemTable& table) {
  load_ = {};
  bookmark_ = {};
  table.DisableControls();
  load_.controls_disabled = true;
  table.Lock();
  load_.locked = true;
  table.SetTableState(mtstLoad);
  load_.state_set = true;

  // No persistent file is written or read by the close and reopen of a redefining load, and
  // no index is maintained or checked record by record: they are rebuilt once at the end.
  load_.persistent = table.Persistent();
  load_.enable_indexes = table.EnableIndexes();
  load_.ignore_read_only = table.IgnoreReadOnly();
  load_.ignore_auto_inc_population = table.IgnoreAutoIncPopulation();
  load_.switched = true;
  table.SetPersistent(false);
  table.SetEnableIndexes(false);
  table.SetIgnoreReadOnly(true);
  table.SetIgnoreAutoIncPopulation(true);

  if (table.AutoReposition() && table.Active() && !table.IsEmpty()) {
    bookmark_ = table.GetBookmark();
    load_.has_bookmark = true;
  }
  table.Progress(0, mtpcLoad);

  if (OnDeCompress) {
    own_stream_ = std::make_unique<TMemoryStream>();
    if (sfFromStart.Contains(sfLoadFromStart)) orig_stream_->SetPosition(0);
    OnDeCompress(&table, *orig_stream_, *own_stream_);
    own_stream_->SetPosition(0);
    work_stream_ = own_stream_.get();
  } else {
    work_stream_ = orig_stream_;
    if (sfFromStart.Contains(sfLoadFromStart)) work_stream_->SetPosition(0);
  }

  DetermineLoadFields(table, dlfBeforeLoad);
}

void TmtCustomStreamFormat::Load(TmtCustomMemTable& table) {
  if (OnBeforeLoad) OnBeforeLoad(this);
  LoadDef(table);
  DetermineLoadFields(table, dlfAfterLoadDef);
  if (load_field_count_ <= 0) throw EMemTableError("Couldnt determine field count for load.");
  LoadData(table);
  if (OnAfterLoad) OnAfterLoad(this);
}

void TmtCustomStreamFormat::AfterLoad(TmtCustomMemTable& table) {
  Finally forget([&] {
    own_stream_.reset();
    work_stream_ = nullptr;
    load_ = {};
    bookmark_ = {};
  });
  RunEach(
      [&] {
        if (load_.switched) table.SetPersistent(load_.persistent);
      },
      [&] {
        if (load_.switched) table.SetEnableIndexes(load_.enable_indexes);
      },
      [&] {
        if (load_.switched) table.SetIgnoreReadOnly(load_.ignore_read_only);
      },
      [&] {
        if (load_.switched) table.SetIgnoreAutoIncPopulation(load_.ignore_auto_inc_population);
      },
      [&] {
        if (!load_.locked) return;
        table.MarkIndexesDirty();
        table.RebuildIndexes();
      },
      [&] {
        if (load_.locked) table.Unlock();
      },
      [&] {
        if (!load_.state_set || !table.AutoReposition() || !table.Active()) return;
        table.First();
        if (load_.has_bookmark && table.BookmarkValid(bookmark_)) table.GotoBookmark(bookmark_);
      },
      [&] {
        if (load_.controls_disabled) table.EnableControls();
      },
      [&] {
        if (load_.state_set) table.SetTableState(mtstBrowse);
      },
      [&] {
        if (load_.state_set) table.Progress(100, mtpcLoad);
      },
      [&] {
        if (load_.state_set && table.Active() && table.State() == dsBrowse) table.Refresh();
      });
}

}  // namespace qp
