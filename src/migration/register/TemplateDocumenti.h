// One registered document type (`TDocRegistrato`) and its entries (`TDocReg`), as the
// document register describes them. A document owns its entries; an entry refers to the table
// (and, while it is being read, the data module) without owning them: those are components of
// the data modules, which outlive the registry.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Component.h"

namespace qp {

// One pair of an entry's similarity list: the item's key and the table its suffix named
// (null when no table of the module has that name).
struct TSimilitudine {
  std::string Chiave;
  TComponent* Tabella = nullptr;
};

using TListaSimilitudini = std::vector<TSimilitudine>;

// What the register itself says of an element, as written: its element number n and the texts
// of "Modulo" + n and "Tabella" + n. Kept whether or not they resolved, so that a report can
// name an element the phases leave alone without reading the register a second time.
struct TNomiRegistro {
  int32_t Numero = 0;  // 0 on an entry that no register gave
  std::string Modulo;
  std::string Tabella;
};

// One table-bearing element of a document.
struct TDocReg {
  std::string Form;
  // The table named by the element; null when the name matched no component of the module or
  // when the entry was refused (its file name would leave the tables folder). The phases skip
  // entries without a table.
  TComponent* Tabella = nullptr;
  // The file name, relative to the tables folder, exactly as the register gives it.
  std::string FileTabella;
  TListaSimilitudini Similitudini;
  // The data module the element named; set on the entries the reader builds, left null in
  // the entries a document holds.
  TComponent* Modulo = nullptr;
  // The register's own names for the element; its file name is `FileTabella`.
  TNomiRegistro Nomi;
};

// One document type of the register.
class TDocRegistrato {
 public:
  TDocRegistrato(std::string id, std::string descrizione, std::string descrizione_ridotta,
                 std::string campi_data, std::string categoria);

  // Appends a new entry with copies of the texts, of the similarity list (the table
  // references are shared, not owned) and of the register's names `nomi`. The new entry's
  // `Modulo` stays null. Returns true.
  bool AggiungiElemento(const std::string& form, TComponent* modulo, TComponent* tabella,
                        const std::string& file_tabella, const TListaSimilitudini& similitudini,
                        const TNomiRegistro& nomi = {});

  // The entries in element order.
  std::vector<TDocReg> Elementi;
  std::string Id;
  std::string Descrizione;
  std::string DescrizioneRidotta;
  std::string CampiData;  // stored as read, not interpreted
  std::string Categoria;
};

}  // namespace qp
