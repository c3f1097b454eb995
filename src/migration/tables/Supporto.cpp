/*
 * Splits text at the first separator and finds components by name, turning unusable arguments into
 * a plain "not found" result.
 */
#include "migration/tables/Supporto.h"

namespace qp {

namespace {

size_t Trova(std::string_view testo, std::string_view separatore) {
  // find would report an empty separator at position 0, and TestoPrima would then return empty
  // text even when asked for the whole.
  if (separatore.empty()) return std::string_view::npos;
  return testo.find(separatore);
}

}  // namespace

std::string TestoPrima(std::string_view testo, std::string_view separatore,
                       bool intero_se_assente) {
  const size_t pos = Trova(testo, separatore);
  if (pos == std::string_view::npos) return intero_se_assente ? std::string(testo) : std::string();
  return std::string(testo.substr(0, pos));
}

std::string TestoDopo(std::string_view testo, std::string_view separatore) {
  const size_t pos = Trova(testo, separatore);
  if (pos == std::string_view::npos) return std::string(testo);
  // Later separators stay in the result: "a=b=c" split at "=" gives "b=c".
  return std::string(testo.substr(pos + separatore.size()));
}

TComponent* CercaComponente(std::string_view nome, const TComponent* proprietario) {
  if (proprietario == nullptr || nome.empty()) return nullptr;
  return proprietario->FindComponent(nome);
}

}  // namespace qp
