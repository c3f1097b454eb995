// Appending many records to a table in one go, with the upkeep of its sorted indexes deferred
// to the end.
//
// Kept up to date record by record, a sorted index takes each new record with one search and
// one insertion into its list, which moves every reference behind it: appending n records in
// random key order costs about n * n / 4 moves. Within a TmtBulkAppend scope every sorted index
// of the table that is not unique takes new records at its end instead, and when the scope
// ends puts them all in place at once (a sort of the new records and a merge).
//
// Nothing observable changes:
//  - Every index ends exactly as record-by-record upkeep leaves it: the same records in the
//    same order, equal keys included (a record inserted by itself goes before the equal keys
//    already there, so records appended in one scope stand later ones first among equal keys,
//    before the older equal ones), and each record has the position (RecordNo) the current
//    index gave it on insertion. Files saved afterwards are byte for byte the same.
//  - Unique indexes are not deferred: each post is checked against them as always, and a
//    duplicate key fails that post with "Duplicate index value. Operation aborted.", the table
//    staying in insert state and holding every record posted before.
//  - Whatever needs an index's order before the scope ends puts that index in order first:
//    searches, edits and deletions, moving to the next or prior record, First/Next loops,
//    switching or rebuilding indexes, SortOn, saving in index order. Inside the scope RecNo
//    of a just-appended record tells its place in the order of appending.
//  - When the scope ends the table shows the record it showed (after a post, the record
//    posted) at its final place, filtered and linked to its master as before.
//
// Typical use (the record copy of the migration):
//   TmtBulkAppend bulk(table);
//   while (...) { table.Append(); /* set the fields */ table.Post(); }
//   bulk.Finish();  // errors surface here; the destructor finishes silently on failure paths
//
// Scopes nest; the outermost one ends the deferral. Indexes made while a scope is open are
// kept up to date record by record. The store's lock is taken per operation as always.
#pragma once

#include <functional>

namespace qp {

class TmtCustomMemTable;

class TmtBulkAppend {
 public:
  // REQUIRES: `table` outlives the scope. A closed table defers nothing (its indexes are made
  // when it opens).
  explicit TmtBulkAppend(TmtCustomMemTable& table);
  // Finishes when Finish was not called. An error can then not be reported: the indexes that
  // could not be put in order stay complete but out of date (as after changes made with
  // EnableIndexes off), and UpdateIndexes rebuilds them.
  ~TmtBulkAppend();
  TmtBulkAppend(const TmtBulkAppend&) = delete;
  TmtBulkAppend& operator=(const TmtBulkAppend&) = delete;

  // Ends the scope now. Errors of putting the indexes in order (the locale comparison, the
  // table's progress handler) are passed on, the indexes concerned left out of date.
  // Calling it again does nothing.
  void Finish();

 private:
  TmtCustomMemTable& table_;
  bool finished_ = false;
};

// Filling a table that nothing watches straight into its store: each record leaves in the
// store and the indexes what Append, setting the values and Post leave (the cleared record an
// insertion starts from, a detail record's link values taken from its master, the record's
// id, version status and position), without the cursor's work for every record. Files saved
// afterwards are byte for byte the same.
//
// Only for a table that Possible accepts: open in browse state, writable, its controls
// disabled, no other table on its store, no calculated or auto-increment field, and none of
// the events of inserting and posting (BeforeInsert, OnNewRecord, AfterInsert, BeforeScroll,
// AfterScroll, BeforePost, AfterPost), whose effects it would otherwise have to repeat (the
// observers are told apart by ObserversOf, FastPaths.h).
//
// Typical use, with a TmtBulkAppend around it:
//   if (TmtStoreAppend::Possible(table)) {
//     TmtStoreAppend store(table);
//     while (...) store.Append([&] { /* set the fields, or CopyValues */ });
//   }
//
// When the scope ends (after at least one record) the table is as after the last post: in
// browse state on the record appended last. Inside a TmtBulkAppend, finish this scope first.
class TmtStoreAppend {
 public:
  static bool Possible(TmtCustomMemTable& table);
  // REQUIRES: Possible(table); `table` outlives the scope.
  explicit TmtStoreAppend(TmtCustomMemTable& table) : table_(table) {}
  ~TmtStoreAppend();
  TmtStoreAppend(const TmtStoreAppend&) = delete;
  TmtStoreAppend& operator=(const TmtStoreAppend&) = delete;

  // Appends one record. `fill` sets its values: field access and CopyValues address the new
  // record meanwhile. When `fill` (or the uniqueness of an index) fails, the record is not
  // appended and the error is passed on.
  void Append(const std::function<void()>& fill);
  // Ends the scope now, errors of showing the last record passed on (the destructor ends it
  // silently). Calling it again does nothing.
  void Finish();

 private:
  TmtCustomMemTable& table_;
  bool appended_ = false;
};

}  // namespace qp
