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

}  // namespace qp
