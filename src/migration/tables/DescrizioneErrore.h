// An error's text as the migration shows it to a technician: the engine's or the field
// layer's own message, with the place it arose (Exception::Context) said in Italian around it:
//   "record 12, campo DataNascita: Invalid property value"
//   "Duplicate index value. Operation aborted. (indice IdxNome, campi Nome, valore \"ROSSI\")"
// An error that carries no place is its message alone. The file is for the caller to name.
#pragma once

#include <exception>
#include <string>

namespace qp {

std::string DescriviErrore(const std::exception& errore);

}  // namespace qp
