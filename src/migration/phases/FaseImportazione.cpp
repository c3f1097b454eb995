// The import: every stored table file brought into its target layout, records carried over by
// field name; the last file converted is saved on a thread of its own while the next is read.
#include <memory>

#include "engine/BinaryStreamFormat.h"
#include "engine/MemTable.h"
#include "migration/driver/Conversione.h"
#include "migration/phases/Fasi.h"
#include "migration/tables/SalvataggioInDisparte.h"
#include "migration/tables/Supporto.h"
#include "migration/tables/SupportoTabelle.h"
#include "platform/Processors.h"
#include "schema/DataArchivi.h"

namespace qp {

using fasi::EseguiNominandoIlFile;

void TConversione::Importa(const TRigaImportazione& riga) {
  // Until the import has finished, the table may hold some records of a file and not others.
  memoria_.DimenticaOrigine(*riga.tabella);
  const Path* ultimo_riscritto = nullptr;
  for (const TRigaImportazione::TFileRiga& file : riga.file) {
    const TFilePiano& esaminato = Piano().file[file.indice];
    const bool in_memoria = memoria_.HaLettura(file.indice);
    // The check has read it already and found the table's layout in it: nothing to do.
    const bool gia_convertito = !in_memoria && esaminato.tabella == riga.tabella &&
                                esaminato.esame.esaminato && !esaminato.esame.da_convertire;
    // Only work in memory, on another table and another file, goes on beside a save on its
    // own thread; a file to read waits for that save, so that files are read and written in
    // the order of a run that saves each file in place.
    if (!(in_memoria || gia_convertito) ||
        !memoria_.AccantoAlSalvataggio(*riga.tabella, file.percorso)) {
      ConcludiSalvataggio();
    }
    memoria_.DimenticaTabella(*riga.tabella);
    memoria_.DimenticaFile(file.percorso);
    if (gia_convertito) continue;
    EseguiNominandoIlFile(Piano(), file.percorso, [&] {
      if (in_memoria) {
        CopiaLettura(*riga.tabella, file.indice);
      } else if (ImportaFileTabella(*riga.tabella, file.percorso)) {
        ultimo_riscritto = &file.percorso;
      }
    });
    if (in_memoria) {
      ConcludiSalvataggio();
      EseguiNominandoIlFile(Piano(), file.percorso,
                            [&] { SalvaImportata(*riga.tabella, file.percorso); });
      ultimo_riscritto = &file.percorso;
    }
  }
  if (ultimo_riscritto == nullptr) return;
  if (memoria_.TabellaInSalvataggio() == riga.tabella) {
    // That last file is still being saved; the table holds its records once the save is done.
    memoria_.OrigineDopoSalvataggio();
  } else {
    memoria_.RicordaOrigine(*riga.tabella, *ultimo_riscritto);
  }
}

void TConversione::CopiaLettura(TmtMemTable& tabella, size_t indice) {
  const std::unique_ptr<TmtMemTable> origine = memoria_.PrendiLettura(indice);
  CopiaPerNome(*origine, tabella);
}

void TConversione::SalvaImportata(TmtMemTable& tabella, const Path& percorso) {
  // Written through the data module's format, a default binary format like the one the import
  // would make for itself: the saves after it can then know the file holds the table's image.
  TmtBinaryStreamFormat& formato = *CercaModulo<TDcArchivi>(applicazione_, "DcArchivi").SaveFormat;
  // A second thread pays only with a second core to run it.
  if (ProcessorCount() >= 2 && TSalvataggioInDisparte::Possibile(tabella, formato)) {
    memoria_.AffidaSalvataggio(std::make_unique<TSalvataggioInDisparte>(tabella, percorso, formato),
                               false);
    return;
  }
  tabella.SaveToFileViaFormat(percorso, &formato);
  memoria_.RicordaImmagine(tabella, percorso);
}

void TConversione::ConcludiSalvataggio() {
  if (!memoria_.SalvataggioInCorso()) return;
  const Path percorso = memoria_.FileInSalvataggio();
  EseguiNominandoIlFile(Piano(), percorso, [&] { memoria_.ConcludiSalvataggio(); });
}

bool TConversione::ImportaTabelle() {
  // A run starts from the files, also a phase run on its own.
  memoria_.DimenticaTabelleEFile();
  return EseguiFase([this] {
    try {
      for (const TRigaImportazione& riga : Piano().importazioni) Importa(riga);
    } catch (...) {
      // The file being saved on its own thread was taken up before what failed here: if its
      // save failed too, that is the error to show.
      ConcludiSalvataggio();
      throw;
    }
    ConcludiSalvataggio();
  });
}

}  // namespace qp
