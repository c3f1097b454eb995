/*
 * Creates the archive module first, then the document module that saves through its format.
 */
#include "schema/ModuliDati.h"

#include "platform/Application.h"
#include "schema/DataArchivi.h"
#include "schema/DataDocumentiGas.h"

namespace qp {

void CreaModuliDati(TApplication& app) {
  new TDcArchivi(&app);
  new TDcDocumentiGas(&app);
}

}  // namespace qp
