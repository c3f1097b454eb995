#include "shell/Startup.h"

#include <string>
#include <typeinfo>

#if defined(__GNUG__)
#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#endif

#include "migration/driver/Conversione.h"
#include "migration/driver/DatiVirtualStore.h"
#include "migration/driver/TarvelonicaInEsecuzione.h"
#include "migration/transaction/GiornaleConversione.h"
#include "platform/Exceptions.h"
#include "schema/ModuliDati.h"
#include "shell/ErrorLog.h"

namespace qp {

namespace {

// The run-time type name of an error that is not one of the framework's own, readable where
// the compiler's ABI lets us demangle it.
std::string NomeTipo(const std::exception& error) {
  const char* name = typeid(error).name();
#if defined(__GNUG__)
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> demangled(
      abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
  if (status == 0 && demangled) return demangled.get();
#endif
  return name;
}

// The last-resort handler: one log entry, then the standard error display. The run-time
// does not record where an error was thrown, so file and line stay empty.
void GestisciErrore(TApplication& app, const Path& installation_folder, const std::string& message,
                    const std::string& type_name, const std::exception& error) {
  ScriviLog(app, installation_folder, "", message, "WinMain", 45, "Tarvelonica", nullptr, nullptr,
            type_name, "", 0, 0);
  app.ShowException(error);
}

}  // namespace

int AvviaTarvelonica(TApplication& app, const Path& installation_folder,
                     const ComponentFactory& make_form, const MessageLoop& run_loop) {
  // Both modules come from one call, made where DcArchivi's factory is called.
  return AvviaTarvelonica(
      app, installation_folder, [](TApplication& a, const Path&) { CreaModuliDati(a); },
      [](TApplication&, const Path&) {}, make_form, run_loop);
}

int AvviaTarvelonica(TApplication& app, const Path& installation_folder,
                     const ComponentFactory& make_dc_archivi,
                     const ComponentFactory& make_dc_documenti_gas,
                     const ComponentFactory& make_form, const MessageLoop& run_loop) {
  try {
    // Existence tests of files: a folder of either name does not count.
    if (!FileExists(installation_folder / kFileTarvelonica)) {
      app.MessageBox(kTestoPercorsoErrato, kCaptionPercorsoErrato);
      app.Terminate();
      return 0;
    }
    // Before the recovery too, which may complete a commit: Tarvelonica would write its tables
    // back over it in the old layout.
    if (TarvelonicaInEsecuzione(installation_folder)) {
      app.MessageBox(kTestoTarvelonicaInEsecuzioneAvvio, kCaptionTarvelonicaInEsecuzione);
      app.Terminate();
      return 0;
    }
    // An interrupted run is completed or undone before anything looks at the archive: the
    // marker check below then sees the archive as it really is.
    const TRecupero recupero =
        Recupera(CurrentFileSystem(), installation_folder, installation_folder / kCartellaTransito);
    if (recupero.esito != TRecupero::Esito::Niente) {
      app.MessageBox(recupero.messaggio, kCaptionRecupero);
    }
    // Before the marker: a run made before, not virtualized, left the user's newer copies in
    // the VirtualStore unconverted, and that is what the user sees of the archive.
    if (const std::string testo = DatiInVirtualStore(installation_folder); !testo.empty()) {
      app.MessageBox(testo, kCaptionDatiInVirtualStore);
      app.Terminate();
      return 0;
    }
    if (MarcatorePresente(installation_folder)) {
      app.MessageBox(kTestoGiaConvertito, kCaptionGiaConvertito);
      app.Terminate();
      return 0;
    }
    app.SetTitle(kTitoloApplicazione);
    // The dialog reads the document register, which finds both modules by name among the
    // application's components: they must exist first.
    make_dc_archivi(app, installation_folder);
    make_dc_documenti_gas(app, installation_folder);
    make_form(app, installation_folder);
    run_loop(app);
  } catch (const Exception& e) {
    GestisciErrore(app, installation_folder, e.Message(), e.ClassName(), e);
  } catch (const std::exception& e) {
    GestisciErrore(app, installation_folder, e.what(), NomeTipo(e), e);
  }
  return 0;
}

}  // namespace qp
