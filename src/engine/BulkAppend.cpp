#include "engine/BulkAppend.h"

#include "engine/MemTable.h"

namespace qp {

TmtBulkAppend::TmtBulkAppend(TmtCustomMemTable& table) : table_(table) { table_.BeginBulkAppend(); }

TmtBulkAppend::~TmtBulkAppend() {
  try {
    Finish();
  } catch (...) {  // a destructor cannot report; the indexes concerned are out of date
  }
}

void TmtBulkAppend::Finish() {
  if (finished_) return;
  finished_ = true;
  table_.EndBulkAppend();
}

bool TmtStoreAppend::Possible(TmtCustomMemTable& table) { return table.CanAppendInStore(); }

TmtStoreAppend::~TmtStoreAppend() {
  try {
    Finish();
  } catch (...) {  // a destructor cannot report; the cursor shows what it showed before
  }
}

void TmtStoreAppend::Finish() {
  if (!appended_) return;
  appended_ = false;
  table_.EndAppendInStore();
}

void TmtStoreAppend::Append(const std::function<void()>& fill) {
  table_.AppendInStore(fill);
  appended_ = true;
}

}  // namespace qp
