// The helpers of the migration: small free functions that the phases and the document
// registry reader share. None of them keeps state between calls.
#pragma once

#include <string>
#include <string_view>

#include "platform/Component.h"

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

}  // namespace qp
