// What a run must leave in each table file, worked out from the file as it is before the run,
// and the proof, once the last save is done, that every file the run wrote holds it: the same
// records (in any order), each value as it was or as the migration defines its change. Only
// fingerprints are kept between the two (ImprontaTabella.h), never a copy of a table.
#pragma once

#include <memory>

#include "migration/plan/PianoConversione.h"
#include "platform/FileSystem.h"

namespace qp {

class TmtMemTable;

// Reads `file` once, from where it is now, as the import reads it (a new binary format, the
// file's own layout), and records in `file.esame` its layout, how that differs from its
// table's and how many records it holds. As `prova` says (for every file, or only for those a
// phase of the run writes, since a file no phase writes keeps its values) it also tries, record
// by record as they are read, what the run will do to each value: carry it exactly, carry it
// through its text into a field of another type or size (where a text may be cut or a value
// fail to convert), or, with `con_conversione`, set "Data" from "DataCompilazione" as the
// fix-up does; it records what would be cut or fail, the layout the file must end with and the
// fingerprint it must have then.
//
// With any `prova` but Nessuna it also takes, record by record, the keys of the unique indexes
// the load phase will load the file with, and records in `file.esame.chiave_duplicata` the
// first that repeats (ControlloUnicita.h).
//
// Returns the table it read into, with the file's layout. It keeps the file's records only
// when the import will rewrite the file from them (the file is imported and its layout differs
// from its table's); otherwise each record is let go once it has been looked at, so a file read
// for its checksums never sits whole in memory. Raises the engine's error when the file cannot
// be read. It changes nothing but `file` and the tables it makes: different files may be read on
// several threads at once.
enum class TProva { Nessuna, FileScritti, Tutti };
std::unique_ptr<TmtMemTable> LeggiFile(TFilePiano& file, TProva prova, bool con_conversione);

// Reads `file` back from where the phases left it and compares it with what LeggiFile
// expected: its layout, its number of records and the fingerprint of their values. A file
// that did not exist before the run must now exist, with no record. The records are looked at
// one by one as they are read and never kept. Fills `file.verifica`. Raises nothing: a file
// that cannot be read is a failed verification.
// When values differ and the file's original can still be read through `originali` (the file
// system under a run that stages its writes), both are read again and compared value by value:
// the difference then names every field whose values differ (the fingerprint names only the
// converted ones), the first record on each side that has no match on the other, and the
// values in which they differ.
// Like LeggiFile, it may run for different files on several threads at once: it reads the
// originals through `originali` itself, leaving the file system in force alone.
void VerificaFile(TFilePiano& file, FileSystem* originali = nullptr);

}  // namespace qp
