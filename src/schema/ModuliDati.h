// The data modules of the program, created as the dialog and the command-line check both
// need them.
#pragma once

namespace qp {

class TApplication;

// Creates DcArchivi, then DcDocumentiGas, both owned by `app`, their tables open and empty.
// They must exist before the document register is read, which finds both by name among the
// application's components.
void CreaModuliDati(TApplication& app);

}  // namespace qp
