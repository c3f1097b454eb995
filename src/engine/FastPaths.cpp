/*
 * Works out which handlers and links currently stand between a table's records and a fast path, by
 * testing what is assigned or attached at the moment of the call. The result is a snapshot, so a
 * handler assigned afterwards is not in a set already returned.
 */
#include "engine/FastPaths.h"

#include "engine/MemTable.h"
#include "engine/RecordStore.h"
#include "engine/StreamFormat.h"

namespace qp {

TmtObservers ObserversOf(TmtCustomMemTable& table) {
  TmtObservers observers;
  if (table.BeforeScroll || table.AfterScroll) observers.Include(TmtObserver::kCursorEvents);
  if (table.BeforeInsert || table.OnNewRecord || table.AfterInsert || table.BeforePost ||
      table.AfterPost) {
    observers.Include(TmtObserver::kInsertEvents);
  }
  if (table.CalcFieldsSize() > 0) observers.Include(TmtObserver::kCalculatedFields);
  if (table.OnCalcFields) observers.Include(TmtObserver::kCalcHandler);
  if (table.OnFilterRecord) observers.Include(TmtObserver::kRecordFilter);
  if (table.OnSaveRecord || table.OnSaveField) observers.Include(TmtObserver::kSaveHandlers);
  if (table.OnSave || table.OnProgress || table.OnCompressField || table.OnCompareFields ||
      table.OnFilterIndex) {
    observers.Include(TmtObserver::kTableHandlers);
  }
  if (table.MasterSource() != nullptr) observers.Include(TmtObserver::kMasterLink);
  if (table.HasDataSources()) observers.Include(TmtObserver::kDataSources);
  // A count of 1 is the table alone on its store. Being attached elsewhere, or any other count,
  // means that other tables see the same records.
  if (table.AttachedTo() != nullptr || table.Common().GetAttachCount() != 1) {
    observers.Include(TmtObserver::kSharedStore);
  }
  return observers;
}

bool FormatObservesSave(const TmtCustomStreamFormat& format) {
  return format.OnBeforeSave || format.OnAfterSave || format.OnCompress;
}

}  // namespace qp
