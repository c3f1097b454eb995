// The migration's driver: what the dialog "Convertitore Tarvelonica" does when the user
// presses "Converti", without any widget. It checks the preconditions, then runs the seven
// phases in order, announcing each in the status line and stopping at the first one that
// reports failure; after the last one it leaves the version marker that blocks a second run.
//
// The driver talks to its window only through TVistaConversione, which the Qt dialog, the
// command-line demo and the tests implement. It holds references to the application (boxes,
// title) and to the view; both must outlive it.
#pragma once

#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "backup/Installazione.h"
#include "migration/driver/MemoriaFile.h"
#include "migration/driver/RiepilogoConversione.h"
#include "migration/plan/PianoConversione.h"
#include "migration/register/RegistrazioneDocumenti.h"
#include "migration/transaction/FileSystemTransito.h"
#include "platform/Application.h"
#include "platform/FileSystem.h"

namespace qp {

class TmtCustomStreamFormat;
class TmtMemTable;

// The staging folder of a run, inside the installation and outside its data folders: what the
// run writes waits there for the commit, and a crashed run's journal is found there.
inline constexpr char kCartellaTransito[] = "QueniporTransito";

// True when the installation holds the marker: a file of that name, or a symbolic link of that
// name wherever it leads (a run would otherwise write the marker through it, outside the
// installation). A folder of that name is no marker.
bool MarcatorePresente(const Path& cartella_installazione);

// The caption and text shown when the marker already exists (at start-up and before a run).
inline constexpr char kCaptionGiaConvertito[] = "Conversione gi\xE0 effettuata";
inline constexpr char kTestoGiaConvertito[] =
    "Gli archivi di Tarvelonica sembrano gi\xE0 essere stati convertiti. Se si desidera "
    "forzare nuovamente la conversione, contattare lo staff Belmoria.";

// The lines that name the originals another program changed, moved or made during a run, and
// what to do (Windows-1252).
struct TOriginaleCambiato;
std::string TestoOriginaliCambiati(const Path& installazione,
                                   const std::vector<TOriginaleCambiato>& cambiati);

// The caption of the box that says what a start found of an interrupted run and did with it.
inline constexpr char kCaptionRecupero[] = "Conversione interrotta";

// The status line's colours: the window text colour until a run starts, red while it runs
// or after it failed (RGB 255,0,0), green once it completed (RGB 0,128,0).
enum class TColoreStato { Predefinito, Rosso, Verde };

// The part of the window the driver reads and writes.
class TVistaConversione {
 public:
  virtual ~TVistaConversione() = default;
  // The text of EditBackup as typed (Windows-1252, not trimmed); a character Windows-1252
  // lacks comes out as '?'.
  virtual std::string TestoBackup() const = 0;
  // The folder EditBackup names, exactly as typed or picked, not trimmed. The run takes the
  // folder from here, never from TestoBackup: a name that Windows-1252 cannot spell (a profile
  // folder "C:\Users\Ștefan") must still be found, and a path keeps it (UTF-16 on
  // Windows); only the messages that quote the folder turn it into text. By default the path of
  // TestoBackup(), for a view whose text is Windows-1252 throughout.
  virtual Path CartellaBackup() const { return PathFromText(TestoBackup()); }
  // Sets the status line's text (Windows-1252). The driver calls its view from the thread it
  // runs on: the dialogs run it on a thread of their own and bring each call to the window's
  // thread (shell/EsecuzioneInDisparte.h), so the window keeps answering during a run.
  virtual void ImpostaStato(const std::string& testo) = 0;
  virtual void ImpostaColoreStato(TColoreStato colore) = 0;
  virtual void AbilitaConverti(bool abilitato) = 0;
  // How far the run has got: a fraction from 0 to 1, or a negative value while the step
  // running has no measure of its own. A view that shows no progress ignores it.
  virtual void ImpostaAvanzamento(double frazione) { static_cast<void>(frazione); }
};

class TConversione {
 public:
  // `cartella_installazione` is the folder of Tarvelonica.exe, ending with a separator.
  TConversione(TApplication& applicazione, Path cartella_installazione, TVistaConversione& vista);
  virtual ~TConversione();
  TConversione(const TConversione&) = delete;
  TConversione& operator=(const TConversione&) = delete;

  // What the window does once it is made: empties the status line.
  // The document registry (RegistroDocumenti) is created and filled here too; the phases
  // that walk it are its only users. A register element that names a file another table
  // owns (a fixed file of the phases or an earlier element's) is left out of every phase, since
  // importing or saving it would turn that file into another table's layout; the user is told
  // about each such element in a box captioned "Registro documenti".
  void FormCreate();

  // Tarvelonica must not be running from the installation (TarvelonicaInEsecuzione.h), the
  // archive must not be in the user's VirtualStore (migration/driver/DatiVirtualStore.h), the
  // marker must be absent and EditBackup must name an existing folder; otherwise shows the box that
  // says which and returns false.
  bool VerificaPrerequisiti();

  // The "Converti" handler: the preconditions, the check of the archive (ControllaArchivi),
  // the phases in order, the verification of what they wrote (VerificaTabelle), then the
  // commit of it all (ApplicaModifiche). A run is a transaction: from the check to the commit
  // the phases work through a file system that stages every write, rename and removal under
  // the data folders in the staging folder "QueniporTransito" of the installation
  // (FileSystemTransito.h), so the archive itself changes only in the commit, all at once, and
  // not at all when any step fails. Leftovers of an interrupted run are recovered first
  // (GiornaleConversione.h: Recupera). A step that fails has shown its own error; the driver
  // then drops what was staged, sets the status "Errore nella conversione." (red), shows its
  // own box for that step (saying that no file of the archive was changed, and which backup
  // holds it) and stops, leaving "Converti" enabled. After the commit, which writes the marker
  // last, it turns the status green ("Conversione terminata.") and disables "Converti".
  // Whatever the outcome, once the preconditions are met the run's summary is added to the
  // installation's "Debug" folder (RiepilogoConversione.h).
  void BtnConvertiClick();

  // The first step of a run, before anything is changed: the run's plan is made from the files
  // as they are and every input is judged. The register must have been read to its end; every
  // file the plan reads or writes must be a regular file whose name the platform can say; every
  // existing one must load, and every value the import carries into another type must convert.
  // What each file must hold after the run is worked out here (VerificaConversione.h). Shows
  // everything that stops the run, each file named, and returns false; nothing has been
  // changed then.
  virtual bool ControllaArchivi();

  // The step after the second save: every file the run wrote is read back and compared with
  // what ControllaArchivi expected of it (its records, their values, its layout). A difference
  // is shown naming the file and what differs (and, in a staged run, the first records that
  // differ), and the step returns false, so nothing is committed.
  virtual bool VerificaTabelle();

  // The last step of a staged run: every original the run read must still be as it was (a
  // program that wrote one meanwhile would lose its change), every original the commit
  // replaces, renames or removes must be replaceable, and Tarvelonica must not be running (one
  // opened during the run would save its tables over the converted ones); then the staged
  // changes are applied in one commit through a journal, the marker last. Shows what stops it,
  // each file named; the archive is then as before the run (or, when even the undo failed, the
  // box says which files could not be put back and the next start completes the recovery).
  // Returns true outside a staged run, where there is nothing to commit.
  virtual bool ApplicaModifiche();

  // The phases. Each returns true once all its steps ran, false after an error it caught and
  // has shown through the application's standard error display. An error about one table file
  // names it, relative to the installation ("Tabelle\Clienti.dat: Stream read error"). Virtual
  // so that a test can make any one of them fail.
  virtual bool CreaBackup();
  // A rename that cannot be done is skipped; one the plan counted on is named in the run's
  // summary, and fails the phase when the file already has its table's layout and is saved
  // under the new name (the first save would create it empty, the records left under the old).
  virtual bool RinominaTabelle();
  virtual bool ImportaTabelle();
  virtual bool SalvaTabelle();
  virtual bool CaricaTabelle();
  virtual bool ConvertiTabelle();

  // Saves `tabella` to `percorso` through DcArchivi's SaveFormat, but only while the table
  // holds that file's records (it was filled from it by the import or loaded from it). A file
  // that does not exist yet is created holding no record, in the table's layout; any other file
  // keeps its own records.
  void SalvaTabella(TmtMemTable& tabella, const Path& percorso);

  // The run as a trial that changes nothing, for a check made ahead of it: the check of the
  // archive, the phases but the backup, the verification and every check the commit makes
  // before it moves a file, all staged in `area` (a folder of the caller's, outside the data
  // folders, removed afterwards); the commit is not made and nothing is written in the
  // installation, not even the run's summary. REQUIRES: FormCreate has run. Returns the
  // driver's message for the step that failed, its own error shown through the application;
  // nullopt when a run would get through.
  std::optional<std::string> ProvaConversione(const Path& area);

  // The threads the check of the archive and the verification read files on, each file's
  // outcome taken in the plan's order: one per processor the process may run on unless set
  // here (a value below 1 goes back to that); 1 reads every file on the run's own thread.
  void ImpostaLavoratori(int lavoratori) { lavoratori_ = lavoratori; }

  // The staging file system of the run in progress; null outside a run.
  TFileSystemTransito* Transito() const { return transito_.get(); }

  // The document registry, read from the installation's register by FormCreate.
  const TDocumenti& RegistroDocumenti() const { return registro_; }

  // Creates, or truncates to zero bytes, "Versione" + versione + ".ver" in the installation
  // folder. A marker that cannot be made is not reported.
  virtual void ScriviVersione(const std::string& versione);

  // What the last run (or trial) noted for its summary.
  const TRiepilogoConversione& Riepilogo() const { return riepilogo_; }

  TApplication& Applicazione() const { return applicazione_; }
  const Path& CartellaInstallazione() const { return cartella_installazione_; }
  TVistaConversione& Vista() const { return vista_; }

 private:
  TApplication& applicazione_;
  Path cartella_installazione_;
  TVistaConversione& vista_;
  TDocumenti registro_;
  // Why the register could not be read to its end; empty when it was.
  std::string errore_registro_;

  void Importa(const TRigaImportazione& riga);
  // Carries into `tabella` the records the check kept of the plan's file `indice`.
  void CopiaLettura(TmtMemTable& tabella, size_t indice);
  // Writes a table just filled by the import to its file: on a thread of its own when nothing
  // else can reach the table, while the import goes on with the next file (see
  // ConcludiSalvataggio); here otherwise.
  void SalvaImportata(TmtMemTable& tabella, const Path& percorso);
  // Waits for the save on its own thread, if any, and records what the run knows of the file,
  // as a save made in place would; its error names the file.
  void ConcludiSalvataggio();
  // True when `file` holds exactly the image of `tabella` through `formato` (the data module's
  // save format): known, or found by comparing the two, and then remembered.
  bool FileUgualeATabella(TmtMemTable& tabella, TmtCustomStreamFormat& formato, const Path& file);

  int lavoratori_ = 0;  // ImpostaLavoratori; 0: ProcessorCount()
  int Lavoratori() const;

  // Which table holds which file's records, which files hold a table's image, the records the
  // check kept for the import, the save on its own thread.
  TMemoriaFile memoria_;

  // During a run: the file system underneath the staging one, and the staging one.
  FileSystem* disco_ = nullptr;
  std::unique_ptr<TFileSystemTransito> transito_;
  bool prova_ = false;  // a trial: no backup, no commit
  // Whether the archive is as it was before the run, after a failed one: false only when a
  // commit could not undo what it had begun.
  bool ArchivioIntatto() const;

  // The run's plan: made by ControllaArchivi and followed by the phases. A phase run on its own,
  // outside a run, makes it from the files as they are then.
  TPianoConversione& Piano();
  std::optional<TPianoConversione> piano_;
  TRiepilogoConversione riepilogo_;

  // Runs a step's actions; an error ends the step, is shown in the standard error display and
  // kept for the run's summary, and makes the step report failure.
  template <typename Azioni>
  bool EseguiFase(Azioni azioni) {
    try {
      azioni();
      return true;
    } catch (const std::exception& errore) {
      MostraErrore(errore);
      return false;
    }
  }
  void MostraErrore(const std::exception& errore);
};

}  // namespace qp
