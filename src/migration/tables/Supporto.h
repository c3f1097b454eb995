// The helpers of the migration: small free functions that the phases and the document
// registry reader share. None of them keeps state between calls.
#pragma once

#include <string>
#include <string_view>

#include "platform/Component.h"
#include "platform/Exceptions.h"

namespace qp {

// ---------------------------------------------------------------------------------------------
// Text helpers
//
// The separator is looked for as a case-sensitive substring; an empty separator never occurs.
// ---------------------------------------------------------------------------------------------

// The part of `testo` before the first occurrence of `separatore`. When the separator does not
// occur: the whole text if `intero_se_assente` is set, else the empty text.
std::string TestoPrima(std::string_view testo, std::string_view separatore, bool intero_se_assente);

// The part of `testo` after the first occurrence of `separatore`; the whole text when it does
// not occur.
std::string TestoDopo(std::string_view testo, std::string_view separatore);

// ---------------------------------------------------------------------------------------------
// Component lookup
// ---------------------------------------------------------------------------------------------

// The first component owned by `proprietario`, in ownership order, whose name equals `nome`
// ignoring ASCII letter case; null when the name is empty, when there is no owner or when no
// owned component has that name. Only direct children are searched.
TComponent* CercaComponente(std::string_view nome, const TComponent* proprietario);

// The data module `nome` among the application's components; a missing one is a fault of the
// program's start-up, reported like any other error of the phase that looks for it.
template <typename Modulo>
Modulo& CercaModulo(const TComponent& applicazione, const char* nome) {
  auto* modulo = dynamic_cast<Modulo*>(applicazione.FindComponent(nome));
  if (modulo == nullptr) throw EInvalidOperation(std::string("Modulo mancante: ") + nome);
  return *modulo;
}

}  // namespace qp
