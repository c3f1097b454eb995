// The last step of a staged run: the commit of everything the phases staged, all at once,
// after the checks that make it safe. Until here the archive has not changed.
#include <string>
#include <vector>

#include "migration/driver/Conversione.h"
#include "migration/driver/TarvelonicaInEsecuzione.h"
#include "migration/plan/PianoConversione.h"
#include "migration/transaction/GiornaleConversione.h"
#include "platform/Exceptions.h"
#include "platform/Text.h"

namespace qp {

namespace {

// A path below the installation as messages name files ("Tabelle\Clienti.dat"); any other
// path as it is.
std::string NomeFile(const Path& installazione, const Path& percorso) {
  const Path relativo = percorso.lexically_relative(installazione);
  if (relativo.empty() || *relativo.begin() == "..") return TextFromPath(percorso);
  std::string testo = TextFromPath(relativo);
  for (char& c : testo) {
    if (c == '/') c = '\\';
  }
  return testo;
}

std::string ComeCambiato(TOriginaleCambiato::Come come) {
  switch (come) {
    case TOriginaleCambiato::Come::Modificato:
      return "un altro programma lo ha modificato durante la conversione";
    case TOriginaleCambiato::Come::Scomparso:
      return "un altro programma lo ha rimosso durante la conversione";
    case TOriginaleCambiato::Come::Comparso:
      return "un altro programma lo ha creato durante la conversione";
  }
  return {};
}

constexpr char kNessunaModifica[] = "Nessun file dell'archivio \xE8 stato modificato.";

}  // namespace

std::string TestoOriginaliCambiati(const Path& installazione,
                                   const std::vector<TOriginaleCambiato>& cambiati) {
  std::string testo;
  for (const TOriginaleCambiato& c : cambiati) {
    testo += NomeFile(installazione, c.percorso) + ": " + ComeCambiato(c.come) + ".\n";
  }
  return testo + "Chiudere Tarvelonica (e ogni altro programma che usa l'archivio) e riprovare. " +
         kNessunaModifica;
}

bool TConversione::ApplicaModifiche() {
  if (transito_ == nullptr) return true;
  return EseguiFase([this] {
    TFileSystemTransito& transito = *transito_;
    FileSystem& disco = *disco_;
    // A change another program made to an original would be lost under the converted file.
    if (const std::vector<TOriginaleCambiato> cambiati = transito.OriginaliCambiati();
        !cambiati.empty()) {
      throw EErroreFile(TestoOriginaliCambiati(cartella_installazione_, cambiati));
    }
    const std::vector<TModifica> modifiche = transito.Modifiche();
    if (const std::vector<TOstacolo> ostacoli = VerificaCommit(disco, modifiche);
        !ostacoli.empty()) {
      std::string testo;
      for (const TOstacolo& o : ostacoli) {
        testo += NomeFile(cartella_installazione_, o.percorso) + ": " + o.motivo +
                 "; il file non si pu\xF2 sostituire.\n";
      }
      throw EErroreFile(testo + kNessunaModifica);
    }
    // Opened since the run began, it would save its tables back in the old layout.
    if (TarvelonicaInEsecuzione(cartella_installazione_)) {
      throw EErroreFile(kTestoTarvelonicaInEsecuzioneConverti);
    }
    // Read-only originals are replaced all the same; the summary (or the trial's report) tells
    // of each, once replaced.
    const auto annota_sola_lettura = [&, sola_lettura = OriginaliSolaLettura(disco, modifiche)] {
      for (const TSolaLettura& s : sola_lettura) {
        riepilogo_.sola_lettura.push_back(
            {NomeFile(cartella_installazione_, s.percorso), s.rimosso});
      }
    };
    if (prova_) {  // a trial stops short of the commit
      annota_sola_lettura();
      return;
    }
    // The handles that keep other writers away would keep the commit from moving the files.
    transito.ChiudiOriginali();
    Commit(disco, cartella_installazione_, transito.Transito(), modifiche,
           cartella_installazione_ / kFileVersione);
    annota_sola_lettura();
  });
}

}  // namespace qp
