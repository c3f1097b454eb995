// The archive data module (component name "DcArchivi"): the target layout of the archive's
// general tables (the installer firm, declaration models, customers, declarations, gas
// distributors, boilers, technical standards, four invoice tables), the data sources that link
// them, and SaveFormat, the one binary format through which every load and save of the
// migration goes. Owned by the application; owns its components. It holds no report dataset
// adapters: nothing here prints.
#pragma once

#include "platform/Component.h"

namespace qp {

class TmtMemTable;
class TmtBinaryStreamFormat;
class TDataSource;

class TDcArchivi : public TComponent {
 public:
  // Creates every component in its declared order and opens every table, empty.
  explicit TDcArchivi(TComponent* owner);
  ~TDcArchivi() override;

  TmtMemTable* TabellaImpresa = nullptr;
  TmtBinaryStreamFormat* SaveFormat = nullptr;
  TmtMemTable* TabellaModelli = nullptr;
  TmtMemTable* TabellaClienti = nullptr;
  TmtMemTable* TabellaDichiarazioni = nullptr;
  TmtMemTable* TabellaDistributori = nullptr;
  TmtMemTable* TabellaCaldaie = nullptr;
  TmtMemTable* TabellaNorme = nullptr;
  TmtMemTable* TabellaArticoliInFattura = nullptr;
  TmtMemTable* TabellaArticoliMicroFatture = nullptr;
  TmtMemTable* TabellaClientiMicroFatture = nullptr;
  TmtMemTable* TabellaClienteInFattura = nullptr;
};

}  // namespace qp
