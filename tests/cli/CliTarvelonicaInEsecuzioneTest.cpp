// quenipor-cli.exe while a program runs from the installation's Tarvelonica.exe (a stand-in
// started from there): check names it as blocking, migrate refuses with nothing changed.
#include <chrono>
#include <thread>

#include "CliTestSupport.h"
#include "platform/RunningProgram.h"
#include "support/ProgrammaInEsecuzione.h"

namespace qp {
namespace {

using namespace cli_test;
namespace fs = std::filesystem;

TEST_F(CliTest, TarvelonicaRunningBlocksCheckAndMigrate) {
  CreaInstallazioneVecchia(inst);
  const fs::path backup = dir / "Backup";
  fs::create_directories(backup);
  test::ProgrammaInEsecuzione tarvelonica(inst / "Tarvelonica.exe");
  // Its hold on the file may come a moment after it started; the bound only catches a hang.
  const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!ProgramRunning(inst / "Tarvelonica.exe") && std::chrono::steady_clock::now() < limite) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const auto prima = Istantanea(inst);

  const Esito check = cli.Esegui({"check", inst.string()});
  EXPECT_EQ(check.codice, 1) << check.out << check.err;
  EXPECT_THAT(check.out, HasSubstr("ERRORE: Tarvelonica in esecuzione, su questo PC o su un altro "
                                   "PC della rete che usa questa installazione"));

  const Esito migrate = cli.Esegui({"migrate", inst.string(), "-b", backup.string()});
  EXPECT_EQ(migrate.codice, 1) << migrate.out << migrate.err;
  EXPECT_THAT(migrate.err, HasSubstr("Tarvelonica in esecuzione: Tarvelonica \xC3\xA8 aperto su "
                                     "questo PC o su un altro PC della rete"));
  EXPECT_THAT(migrate.err, HasSubstr("poi avviare di nuovo Quenipor."));
  EXPECT_THAT(UltimaRiga(migrate.err), HasSubstr("migrazione rifiutata"));
  EXPECT_EQ(Istantanea(inst), prima);
  EXPECT_TRUE(fs::is_empty(backup));

  // Once it is closed, check goes on.
  tarvelonica.Termina();
  const Esito dopo = cli.Esegui({"check", inst.string()});
  EXPECT_THAT(dopo.out, HasSubstr("  Tarvelonica non in esecuzione.\n"));
  EXPECT_THAT(dopo.out, Not(HasSubstr("Tarvelonica in esecuzione")));
}

}  // namespace
}  // namespace qp
