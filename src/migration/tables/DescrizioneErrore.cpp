/*
 * Wraps an error's message in its place: the record goes before the text, the index after it, and
 * the field on whichever side applies.
 */
#include "migration/tables/DescrizioneErrore.h"

#include "platform/Exceptions.h"

namespace qp {

std::string DescriviErrore(const std::exception& errore) {
  const auto* proprio = dynamic_cast<const Exception*>(&errore);
  if (proprio == nullptr || proprio->Context().Empty()) return errore.what();
  const ErrorContext& luogo = proprio->Context();
  std::string testo;
  if (luogo.record > 0) {
    testo = "record " + std::to_string(luogo.record) + ", ";
    if (!luogo.field.empty() && luogo.index.empty()) testo += "campo " + luogo.field + ", ";
    // Both pieces end in a comma and a space, so the last two characters can become the colon:
    // "record 12, " turns into "record 12: ".
    testo.replace(testo.size() - 2, 2, ": ");
  }
  testo += errore.what();
  if (!luogo.index.empty()) {
    testo += " (indice " + luogo.index;
    if (!luogo.field.empty()) testo += ", campi " + luogo.field;
    if (luogo.has_value) testo += ", valore \"" + luogo.value + "\"";
    testo += ")";
  } else if (luogo.record == 0 && !luogo.field.empty()) {
    testo += " (campo " + luogo.field + ")";
  }
  return testo;
}

}  // namespace qp
