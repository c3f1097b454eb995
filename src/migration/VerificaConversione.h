// What a run must leave in each table file, worked out from the file as it is before the run,
// and the proof, once the last save is done, that every file the run wrote holds it: the same
// records (in any order), each value as it was or as the migration defines its change. Only
// fingerprints are kept between the two (ImprontaTabella.h), never a copy of a table.
#pragma once

#include "migration/PianoConversione.h"

namespace qp {

class TmtMemTable;

// Tries on the records of `letta` (the file as EsaminaFile loaded it) what the run will do to
// each value: carry it exactly, carry it through its text into a field of another type or size
// (where a text may be cut or a value fail to convert), or, with `con_conversione`, set "Data"
// from "DataCompilazione" as the fix-up does. Records in `file.esame` what would be cut or
// fail, the layout the file must end with and the fingerprint it must have then. Moves the
// cursor of `letta`. REQUIRES: EsaminaFile has examined `file` and returned `letta`.
void ProvaValori(TFilePiano& file, TmtMemTable& letta, bool con_conversione);

// Reads `file` back from where the phases left it and compares it with what ProvaValori
// expected: its layout, its number of records and the fingerprint of their values. A file
// that did not exist before the run must now exist, with no record. Fills `file.verifica`.
// Raises nothing: a file that cannot be read is a failed verification.
void VerificaFile(TFilePiano& file);

}  // namespace qp
