/*
 * Fills a document in two stages: the constructor takes over its texts and leaves the entry list
 * empty, then each added element is assembled locally and moved to the list's end.
 */
#include "migration/register/TemplateDocumenti.h"

namespace qp {

TDocRegistrato::TDocRegistrato(std::string id, std::string descrizione,
                               std::string descrizione_ridotta, std::string campi_data,
                               std::string categoria)
    : Id(std::move(id)),
      Descrizione(std::move(descrizione)),
      DescrizioneRidotta(std::move(descrizione_ridotta)),
      CampiData(std::move(campi_data)),
      Categoria(std::move(categoria)) {}

bool TDocRegistrato::AggiungiElemento(const std::string& form, TComponent* /*modulo*/,
                                      TComponent* tabella, const std::string& file_tabella,
                                      const TListaSimilitudini& similitudini,
                                      const TNomiRegistro& nomi) {
  TDocReg elemento;
  elemento.Form = form;
  elemento.Tabella = tabella;
  elemento.FileTabella = file_tabella;
  elemento.Similitudini = similitudini;
  elemento.Nomi = nomi;
  // Appending can reallocate the list, so a pointer or reference to an earlier entry must not be
  // kept across calls.
  Elementi.push_back(std::move(elemento));
  return true;
}

}  // namespace qp
