/*
 * Writes small DocRegister.ini files into a temporary folder, loads them into a TDocumenti and
 * compares what it then holds with what the register text asked for. Tables are plain named
 * components under two modules owned by the application, so an entry counts as resolved when its
 * pointer equals the component of that name. Boxes shown while loading land in a recording
 * display, which the tests read to tell a reported refusal from a table that was merely not found.
 * A test first writes the register, then loads it, then looks documents up by id or walks the list
 * by position. Table-driven tests load a new TDocumenti per case but share the fixture's
 * application and display.
 */
#include <gtest/gtest.h>

#include "migration/register/RegistrazioneDocumenti.h"
#include "platform/Application.h"
#include "platform/Exceptions.h"
#include "support/TestSupport.h"

namespace qp {
namespace {

using test::Ansi;

// (table name or "-", file name) pairs, or (key, table name or "-") pairs.
using Coppie = std::vector<std::pair<std::string, std::string>>;

// An installation folder with an application that owns two modules standing for the data
// modules, each with a few named tables.
class RegistryTest : public ::testing::Test {
 protected:
  // The application keeps using the recording display it is given here, so the display must be
  // built first. The member order below sees to that.
  RegistryTest() : app(display) {
    // "TabellaB.C" has a dot inside its name on purpose: the similarity item "A.B.C" can resolve
    // only if the text is split at the first dot and the rest is kept whole.
    gas = Modulo("DcDocumentiGas",
                 {"TabellaAllegatoA", "TabellaAllegatoB", "TabellaAllegatoC", "TabellaB.C"});
    archivi = Modulo("DcArchivi", {"TabellaClienti"});
  }

  // The application owns the module and the module owns its tables, so nothing here is deleted by
  // hand. Because each table hangs from its own module, a search in one module does not find the
  // tables of the other, which the cases with a table of another module rely on.
  TComponent* Modulo(const std::string& nome, const std::vector<std::string>& tabelle) {
    auto* modulo = new TComponent(&app);
    modulo->SetName(nome);
    for (const std::string& t : tabelle) (new TComponent(modulo))->SetName(t);
    return modulo;
  }
  // Gives the component a test expects to find in an entry. A misspelt name is recorded as a
  // failure and not just returned as null, since null would otherwise compare equal to the pointer
  // of an unresolved entry and hide the mistake.
  TComponent* Tabella(const std::string& nome) const {
    for (TComponent* m : {gas, archivi}) {
      if (TComponent* t = m->FindComponent(nome)) return t;
    }
    ADD_FAILURE() << "no table " << nome;
    return nullptr;
  }

  // Replaces the register on disk. It has no effect on a registry already loaded, so call it
  // before loading.
  void Registro(std::string_view testo) {
    test::WriteFile(dir / "Presets" / "DocRegister.ini", testo);
  }
  // Loads into the fixture's own registry. Tests that run many cases use a local TDocumenti
  // instead, so that documents of one case are not mixed with those of the next.
  bool Carica() { return registro.CaricaRegistro(app, dir.path()); }

  // The entries of document `id` as (table name or "-", file name) pairs.
  static Coppie Voci(const TDocumenti& r, const std::string& id) {
    // A null table becomes "-", so an unresolved entry still takes its place in the comparison.
    // The lookup goes by id: with repeated ids only the first document is seen, and an unknown id
    // gives an empty list, the same as a document without entries.
    Coppie out;
    for (const TDocReg& e : r.ElementiDocumento(id)) {
      out.emplace_back(e.Tabella != nullptr ? e.Tabella->Name() : "-", e.FileTabella);
    }
    return out;
  }

  // Declaration order matters here. The display comes before the application that is built on it,
  // and the registry comes last, so that it is destroyed before the components its entries point
  // to.
  test::TempDir dir;
  test::RecordingErrorDisplay display;
  TApplication app;
  TComponent* gas = nullptr;
  TComponent* archivi = nullptr;
  TDocumenti registro;
};

// Having no register is a normal state, not an error: loading reports success, shows no box, and a
// lookup gives an empty list.
TEST_F(RegistryTest, MissingRegisterLeavesTheRegistryEmpty) {
  EXPECT_TRUE(Carica());
  EXPECT_TRUE(registro.ElencoDocumenti().empty());
  EXPECT_TRUE(registro.ElementiDocumento("AllA").empty());
  EXPECT_TRUE(display.boxes.empty());
}

// Both the folder and the file name differ in case from the usual "Presets/DocRegister.ini". A
// missing register also loads with success, so it is the check on the entries that proves the file
// was found.
TEST_F(RegistryTest, RegisterIsFoundWhateverTheLetterCaseOfItsPath) {
  test::WriteFile(dir / "PRESETS" / "docregister.INI",
                  "[A]\nNumeroElementi=1\nId=A\nModulo1=DcArchivi\nTabella1=TabellaClienti\n");
  ASSERT_TRUE(Carica());
  EXPECT_EQ(Voci(registro, "A"), (Coppie{{"TabellaClienti", ""}}));
}

// One document with all its descriptive keys and two elements. The second names table "0", so a
// count of 2 gives a single entry.
TEST_F(RegistryTest, ReadsEveryFieldOfADocument) {
  Registro(
      Ansi("[Allegato A]\r\n"
           "NumeroElementi=2\r\n"
           "Id=AllA\r\n"
           "Descrizione=Allegato A\r\n"
           "DescrizioneRidotta=All. A\r\n"
           "CampiData=Data;DataCollaudo\r\n"
           "Categoria=Dichiarazioni di conformità\r\n"
           "Modulo1=DcDocumentiGas\r\n"
           "Tabella1=TabellaAllegatoA\r\n"
           "FileTabella1=AllegatoA.dat\r\n"
           "Similitudini1=Principale.AllegatoC\r\n"
           "Form1=FormAllegatoA\r\n"
           "Modulo2=DcDocumentiGas\r\n"
           "Tabella2=0\r\n"
           "FileTabella2=Nessuno.dat\r\n"));
  ASSERT_TRUE(Carica());
  ASSERT_EQ(registro.ElencoDocumenti(), std::vector<std::string>{"AllA"});
  // Taken from the list by position, to compare below with what the lookup by id returns.
  const TDocRegistrato& doc = *registro.Elenco().at(0).Documento;
  EXPECT_EQ(doc.Id, "AllA");
  EXPECT_EQ(doc.Descrizione, "Allegato A");
  EXPECT_EQ(doc.DescrizioneRidotta, "All. A");
  EXPECT_EQ(doc.CampiData, "Data;DataCollaudo");
  EXPECT_EQ(doc.Categoria, Ansi("Dichiarazioni di conformità"));

  // The id is stored as "AllA" but asked for as "alla": lookup ignores letter case.
  const std::vector<TDocReg>& voci = registro.ElementiDocumento("alla");
  // Compares addresses, not contents: the lookup must hand out the document's own vector, not a
  // copy of it.
  ASSERT_EQ(&voci, &doc.Elementi);
  ASSERT_EQ(voci.size(), 1u);  // element 2 names table "0": no entry
  EXPECT_EQ(voci[0].Tabella, Tabella("TabellaAllegatoA"));
  EXPECT_EQ(voci[0].FileTabella, "AllegatoA.dat");
  EXPECT_EQ(voci[0].Form, "FormAllegatoA");
  EXPECT_EQ(voci[0].Modulo, nullptr);  // the module is not kept in registered entries
  ASSERT_EQ(voci[0].Similitudini.size(), 1u);
  EXPECT_EQ(voci[0].Similitudini[0].Chiave, "Principale");
  // The item "Principale.AllegatoC" is split at the dot: the left part is the key, and "Tabella"
  // put before the right part gives the component name to find in the element's module.
  EXPECT_EQ(voci[0].Similitudini[0].Tabella, Tabella("TabellaAllegatoC"));
  EXPECT_TRUE(display.boxes.empty());
}

// Separates two outcomes that look alike from outside. A count of zero or less, or none at all,
// leaves the document out of the registry; a positive count registers it even when none of its
// elements gives an entry.
TEST_F(RegistryTest, WhichElementsBecomeEntries) {
  struct Case {
    const char* name;
    std::string section;
    // Whether the document appears in the list at all, whatever its entries.
    bool registered;
    Coppie entries;
  };
  // An element needs a non-empty table key other than "0" to give an entry; a wrong or absent
  // module only leaves that entry unresolved. The number in a key must be written plainly, without
  // leading zeros, signs or inner blanks. Numbers past 2147483647 must not wrap round: in 32 bits
  // 4294967297 would become 1 and clash with the real element 1, which the case expects to hold
  // TabellaAllegatoA.
  const Case cases[] = {
      {"count 0",
       "NumeroElementi=0\nModulo1=DcDocumentiGas\nTabella1=TabellaAllegatoA\n",
       false,
       {}},
      {"count absent", "Modulo1=DcDocumentiGas\nTabella1=TabellaAllegatoA\n", false, {}},
      {"count negative",
       "NumeroElementi=-1\nModulo1=DcDocumentiGas\nTabella1=TabellaAllegatoA\n",
       false,
       {}},
      {"first empty, second set",
       "NumeroElementi=2\nModulo1=DcDocumentiGas\nTabella1=\nFileTabella1=Uno.dat\n"
       "Modulo2=DcDocumentiGas\nTabella2=TabellaAllegatoB\nFileTabella2=Due.dat\n",
       true,
       {{"TabellaAllegatoB", "Due.dat"}}},
      {"table 0",
       "NumeroElementi=1\nModulo1=DcDocumentiGas\nTabella1=0\nFileTabella1=X.dat\n",
       true,
       {}},
      {"elements beyond the count are not read",
       "NumeroElementi=1\nModulo1=DcDocumentiGas\nTabella1=TabellaAllegatoA\n"
       "Modulo2=DcDocumentiGas\nTabella2=TabellaAllegatoB\n",
       true,
       {{"TabellaAllegatoA", ""}}},
      {"keys with leading zeros are other keys",
       "NumeroElementi=1\nModulo01=DcDocumentiGas\nTabella01=TabellaAllegatoA\n",
       true,
       {}},
      {"names in other letter cases",
       "numeroelementi=1\nMODULO1=dcdocumentigas\ntabella1=TABELLAALLEGATOA\nfiletabella1=a.dat\n",
       true,
       {{"TabellaAllegatoA", "a.dat"}}},
      {"unknown module",
       "NumeroElementi=1\nModulo1=DcAltro\nTabella1=TabellaAllegatoA\nFileTabella1=A.dat\n",
       true,
       {{"-", "A.dat"}}},
      {"no module",
       "NumeroElementi=1\nTabella1=TabellaAllegatoA\nFileTabella1=A.dat\n",
       true,
       {{"-", "A.dat"}}},
      {"table of another module",
       "NumeroElementi=1\nModulo1=DcDocumentiGas\nTabella1=TabellaClienti\nFileTabella1=C.dat\n",
       true,
       {{"-", "C.dat"}}},
      {"modules per element",
       "NumeroElementi=3\nModulo1=DcArchivi\nTabella1=TabellaClienti\nFileTabella1=C.dat\n"
       "Modulo3=DcDocumentiGas\nTabella3=TabellaAllegatoC\nFileTabella3=X.dat\n",
       true,
       {{"TabellaClienti", "C.dat"}, {"TabellaAllegatoC", "X.dat"}}},
      // The elements without a table key give nothing; a huge count must not make the reader
      // walk through them, nor step past the largest integer after its last element.
      {"huge count",
       "NumeroElementi=2147483647\nModulo1=DcDocumentiGas\nTabella1=TabellaAllegatoA\n"
       "Modulo7=DcDocumentiGas\nTabella7=TabellaAllegatoB\n",
       true,
       {{"TabellaAllegatoA", ""}, {"TabellaAllegatoB", ""}}},
      {"huge count with the last element's keys",
       "NumeroElementi=2147483647\n"
       "Modulo2147483647=DcDocumentiGas\nTabella2147483647=TabellaAllegatoB\n"
       "FileTabella2147483647=B.dat\n"
       "Modulo2147483648=DcDocumentiGas\nTabella2147483648=TabellaAllegatoC\n"
       "Modulo4294967297=DcDocumentiGas\nTabella4294967297=TabellaAllegatoC\n"
       "Modulo1=DcDocumentiGas\nTabella1=TabellaAllegatoA\nFileTabella1=A.dat\n",
       true,
       {{"TabellaAllegatoA", "A.dat"}, {"TabellaAllegatoB", "B.dat"}}},
      {"count just below a table key",
       "NumeroElementi=2147483646\n"
       "Modulo2147483647=DcDocumentiGas\nTabella2147483647=TabellaAllegatoB\n",
       true,
       {}},
      {"element order, not file order",
       "NumeroElementi=12\nModulo12=DcDocumentiGas\nTabella12=TabellaAllegatoC\n"
       "Modulo3=DcDocumentiGas\nTabella3=TabellaAllegatoB\n"
       "Modulo2=DcDocumentiGas\nTabella2=TabellaAllegatoA\n",
       true,
       {{"TabellaAllegatoA", ""}, {"TabellaAllegatoB", ""}, {"TabellaAllegatoC", ""}}},
      {"a repeated table key is one element, its first value",
       "NumeroElementi=1\nModulo1=DcDocumentiGas\nTabella1=TabellaAllegatoB\n"
       "TABELLA1=TabellaAllegatoC\n",
       true,
       {{"TabellaAllegatoB", ""}}},
      {"keys with blanks or signs in the number are other keys",
       "NumeroElementi=3\nModulo1=DcDocumentiGas\nTabella 1=TabellaAllegatoA\n"
       "Modulo2=DcDocumentiGas\nTabella+2=TabellaAllegatoB\n"
       "Modulo3=DcDocumentiGas\nTabella3 =TabellaAllegatoC\n",
       true,
       {{"TabellaAllegatoC", ""}}},  // blanks around a key name are dropped
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TDocumenti fresh;
    // The section header and the id are common to the cases, so each case text holds only the
    // count and the element keys.
    Registro("[Documento]\nId=Doc\n" + c.section);
    ASSERT_TRUE(fresh.CaricaRegistro(app, dir.path()));
    // The size check is needed beside the entries: the lookup below gives an empty list both for a
    // document left out and for one registered without entries.
    EXPECT_EQ(fresh.ElencoDocumenti().size(), c.registered ? 1u : 0u);
    EXPECT_EQ(Voci(fresh, "Doc"), c.entries);
  }
  // The display is shared by the whole loop, so this covers the cases together: unknown modules
  // and tables are left unresolved without a box.
  EXPECT_TRUE(display.boxes.empty());
}

// Items are separated by commas or blanks, and double quotes keep a stretch together. Each item
// gives a pair even when its table is not found, so the pairs stay in step with the text.
TEST_F(RegistryTest, SimilarityItemsPairAKeyWithATableOfTheSameModule) {
  struct Case {
    std::string modulo;
    std::string similitudini;
    Coppie coppie;  // key, table name or "-"
  };
  // In the quoted case the first item is the whole text "A.AllegatoB, B". It splits into key "A"
  // and table "TabellaAllegatoB, B", which does not exist, hence "-"; the item after the quotes
  // resolves as usual.
  const Case cases[] = {
      {"DcDocumentiGas",
       "A.AllegatoB, B.AllegatoC",
       {{"A", "TabellaAllegatoB"}, {"B", "TabellaAllegatoC"}}},
      {"DcDocumentiGas", "AllegatoB", {{"", "TabellaAllegatoB"}}},  // no dot: no key
      {"DcDocumentiGas", "k.allegatob", {{"k", "TabellaAllegatoB"}}},
      {"DcDocumentiGas", "X.Manca Y.Clienti", {{"X", "-"}, {"Y", "-"}}},  // not in this module
      {"DcDocumentiGas", "A.B.C", {{"A", "TabellaB.C"}}},                 // the first dot splits
      {"DcDocumentiGas", "\"A.AllegatoB, B\",C.AllegatoA", {{"A", "-"}, {"C", "TabellaAllegatoA"}}},
      {"DcDocumentiGas", "", {}},
      {"DcArchivi", "Y.Clienti", {{"Y", "TabellaClienti"}}},
      {"DcAltro", "A.AllegatoB", {{"A", "-"}}},  // unresolved module: unresolved pairs
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.modulo + ": " + c.similitudini);
    TDocumenti fresh;
    // The element's own table is the same for all cases and does not exist in DcArchivi or
    // DcAltro. The entry is kept all the same, with a null table, and its similarity items are
    // still read.
    Registro("[D]\nNumeroElementi=1\nId=D\nModulo1=" + c.modulo +
             "\nTabella1=TabellaAllegatoA\nSimilitudini1=" + c.similitudini + "\n");
    ASSERT_TRUE(fresh.CaricaRegistro(app, dir.path()));
    const std::vector<TDocReg>& voci = fresh.ElementiDocumento("D");
    ASSERT_EQ(voci.size(), 1u);
    Coppie coppie;
    for (const TSimilitudine& s : voci[0].Similitudini) {
      coppie.emplace_back(s.Chiave, s.Tabella != nullptr ? s.Tabella->Name() : "-");
    }
    EXPECT_EQ(coppie, c.coppie);
  }
}

TEST_F(RegistryTest, RepeatedIdsAreAllRegisteredButLookupYieldsTheFirst) {
  Registro(
      "[Uno]\nNumeroElementi=1\nId=AllA\nModulo1=DcDocumentiGas\nTabella1=TabellaAllegatoA\n"
      "[Due]\nNumeroElementi=1\nId=ALLA\nModulo1=DcDocumentiGas\nTabella1=TabellaAllegatoB\n"
      "[Tre]\nNumeroElementi=1\nModulo1=DcDocumentiGas\nTabella1=TabellaAllegatoC\n"
      "[Quattro]\nNumeroElementi=1\nModulo1=DcArchivi\nTabella1=TabellaClienti\n"
      // A repeated section name reads the first section of that name again.
      "[uno]\nNumeroElementi=1\nId=Altro\nModulo1=DcArchivi\nTabella1=TabellaClienti\n");
  ASSERT_TRUE(Carica());
  // The fifth id is "AllA", not "Altro": section [uno] repeats the name [Uno], so the keys of the
  // first one are read again. Sections without an Id key are registered with an empty id.
  EXPECT_EQ(registro.ElencoDocumenti(), (std::vector<std::string>{"AllA", "ALLA", "", "", "AllA"}));
  // The second document is spelled exactly "ALLA", yet the first one wins, because ids are
  // compared without regard to case and in register order.
  EXPECT_EQ(Voci(registro, "ALLA"), (Coppie{{"TabellaAllegatoA", ""}}));
  // The empty id can be looked up like the others and follows the same rule: [Tre] comes before
  // [Quattro].
  EXPECT_EQ(Voci(registro, ""), (Coppie{{"TabellaAllegatoC", ""}}));
  // The later documents are registered with their own entries all the same.
  EXPECT_EQ(registro.Elenco().at(1).Documento->Elementi.at(0).Tabella, Tabella("TabellaAllegatoB"));
  EXPECT_EQ(registro.Elenco().at(3).Documento->Elementi.at(0).Tabella, Tabella("TabellaClienti"));
  // "Altro" stands only in the repeated section, whose own keys are not read.
  EXPECT_TRUE(registro.ElementiDocumento("Altro").empty());
}

TEST_F(RegistryTest, RepeatedSectionNameRegistersTheFirstSectionAgainAndReportsOnce) {
  // [DOC] and [doc] both stand for the first [Doc], whatever they contain. [vuota] asks for one
  // element, but the count of 0 in [Vuota] holds for it too, so neither is registered and four
  // documents remain.
  Registro(
      "[Doc]\nNumeroElementi=2\nId=Primo\n"
      "Modulo1=DcDocumentiGas\nTabella1=TabellaAllegatoA\nFileTabella1=..\\a.dat\n"
      "Modulo2=DcDocumentiGas\nTabella2=TabellaAllegatoB\nFileTabella2=b.dat\n"
      "Similitudini2=K.AllegatoC\n"
      "[Altro]\nNumeroElementi=1\nId=Secondo\nModulo1=DcArchivi\nTabella1=TabellaClienti\n"
      "[DOC]\nNumeroElementi=1\nId=Ignorato\nModulo1=DcArchivi\nTabella1=TabellaClienti\n"
      "[doc]\n"
      "[Vuota]\nNumeroElementi=0\n[vuota]\nNumeroElementi=1\nModulo1=DcArchivi\n"
      "Tabella1=TabellaClienti\n");
  ASSERT_TRUE(Carica());
  EXPECT_EQ(registro.ElencoDocumenti(),
            (std::vector<std::string>{"Primo", "Secondo", "Primo", "Primo"}));
  // Positions of [Doc], [DOC] and [doc]; position 1 is [Altro]. The copies must match the first
  // one in full, including the entry whose file was refused.
  for (size_t i : {0u, 2u, 3u}) {
    SCOPED_TRACE(i);
    const std::vector<TDocReg>& voci = registro.Elenco().at(i).Documento->Elementi;
    ASSERT_EQ(voci.size(), 2u);
    // A file name that climbs out of the folder costs the entry its table, but the name itself is
    // kept as written.
    EXPECT_EQ(voci[0].Tabella, nullptr);
    EXPECT_EQ(voci[0].FileTabella, "..\\a.dat");
    EXPECT_EQ(voci[1].Tabella, Tabella("TabellaAllegatoB"));
    EXPECT_EQ(voci[1].FileTabella, "b.dat");
    ASSERT_EQ(voci[1].Similitudini.size(), 1u);
    EXPECT_EQ(voci[1].Similitudini[0].Chiave, "K");
    EXPECT_EQ(voci[1].Similitudini[0].Tabella, Tabella("TabellaAllegatoC"));
  }
  // The refused file is one line of the register: one box, whatever the repeats.
  ASSERT_EQ(display.boxes.size(), 1u);
  EXPECT_NE(display.boxes[0].text.find("Documento 'Primo', elemento 1"), std::string::npos);
}

// Registers far larger than any installation's; with lookups that grow with the register these
// take minutes, and a count of 2147483647 never ends.
TEST_F(RegistryTest, LargeRegistersGiveEveryDocumentItsOwnEntries) {
  constexpr int kSezioni = 20'000;
  constexpr int kElementi = 100'000;
  std::string testo;
  // Even sections state the largest count and bind table A, odd ones state 1 and bind table B.
  // Neighbours thus differ in count, table, id and file, so an entry given to the wrong document
  // shows up.
  for (int i = 1; i <= kSezioni; ++i) {
    const std::string n = std::to_string(i);
    testo += "[Sezione" + n + "]\nNumeroElementi=" + (i % 2 == 0 ? "2147483647" : "1") + "\nId=D" +
             n + "\nModulo1=DcDocumentiGas\nTabella1=TabellaAllegato" + (i % 2 == 0 ? "A" : "B") +
             "\nFileTabella1=F" + n + ".dat\n";
  }
  // One document with many elements, written last to first.
  testo += "[Grande]\nId=Grande\nNumeroElementi=" + std::to_string(kElementi) + "\n";
  // Written backwards, so the entries come out in element order only if the reader sorts them by
  // number and does not follow the file.
  for (int n = kElementi; n >= 1; --n) {
    const std::string s = std::to_string(n);
    // Only element numbers divisible by 3 name a table. The others say "0" and must leave no entry
    // and no gap.
    testo += "Modulo" + s + "=DcDocumentiGas\nTabella" + s + "=" +
             (n % 3 == 0 ? "TabellaAllegatoC" : "0") + "\nFileTabella" + s + "=G" + s + ".dat\n";
  }
  Registro(testo);
  ASSERT_TRUE(Carica());

  const auto& elenco = registro.Elenco();
  // One more than the numbered sections, for [Grande], which is the last in the list.
  ASSERT_EQ(elenco.size(), static_cast<size_t>(kSezioni) + 1);
  for (int i = 1; i <= kSezioni; ++i) {
    const std::string n = std::to_string(i);
    TComponent* tabella = Tabella(i % 2 == 0 ? "TabellaAllegatoA" : "TabellaAllegatoB");
    const TDocumenti::TVoce& voce = elenco[static_cast<size_t>(i - 1)];
    const std::vector<TDocReg>& voci = voce.Documento->Elementi;
    // One combined check with a break: a fault that touches all the documents gives a single
    // message and not 20,000.
    if (voce.Id != "D" + n || voci.size() != 1 || voci[0].Tabella != tabella ||
        voci[0].FileTabella != "F" + n + ".dat") {
      ADD_FAILURE() << "document " << i << " is " << voce.Id;
      break;
    }
  }
  const std::vector<TDocReg>& grande = elenco.back().Documento->Elementi;
  // 100,000 / 3 rounds down to 33,333 entries.
  ASSERT_EQ(grande.size(), static_cast<size_t>(kElementi / 3));
  for (size_t k = 0; k < grande.size(); ++k) {
    // Entry k comes from element 3 * (k + 1): entry 0 has G3.dat and the last, entry 33,332, has
    // G99999.dat.
    const std::string atteso = "G" + std::to_string(3 * (k + 1)) + ".dat";
    if (grande[k].FileTabella != atteso || grande[k].Tabella != Tabella("TabellaAllegatoC")) {
      ADD_FAILURE() << "entry " << k << " is " << grande[k].FileTabella << ", not " << atteso;
      break;
    }
  }
}

// A count that is not an integer ends the load with an exception. What was registered before it
// stays, while the faulty document and those after it are missing.
TEST_F(RegistryTest, BadElementCountStopsReadingAndKeepsEarlierDocuments) {
  struct Case {
    const char* valore;
    const char* messaggio;
  };
  // An empty value is an error, unlike an absent key, which just leaves the document out. "1,5" is
  // refused whole and not cut to 1.
  const Case cases[] = {
      {"due", "'due' is not a valid integer value"},
      {"", "'' is not a valid integer value"},
      {"1,5", "'1,5' is not a valid integer value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.valore);
    TDocumenti fresh;
    Registro(
        std::string("[Uno]\nNumeroElementi=1\nId=Primo\nModulo1=DcDocumentiGas\nTabella1="
                    "TabellaAllegatoA\n") +
        "[Due]\nNumeroElementi=" + c.valore + "\nId=Secondo\n" +
        "[Tre]\nNumeroElementi=1\nId=Terzo\nModulo1=DcDocumentiGas\nTabella1=TabellaAllegatoB\n");
    // Caught by hand, not with EXPECT_THROW, because the message must be compared and the registry
    // is inspected after the failure.
    try {
      fresh.CaricaRegistro(app, dir.path());
      ADD_FAILURE() << "no error";
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message(), c.messaggio);
    }
    // [Tre] is well formed but comes after the faulty section, so it is not reached.
    EXPECT_EQ(fresh.ElencoDocumenti(), std::vector<std::string>{"Primo"});
    EXPECT_EQ(fresh.ElementiDocumento("Primo").at(0).Tabella, Tabella("TabellaAllegatoA"));
  }
}

TEST_F(RegistryTest, FileNamesThatLeaveTheTablesFolderAreRefused) {
  struct Case {
    std::string file;
    // The exact words expected back; they also appear in brackets at the end of the box text.
    std::string motivo;  // empty: accepted
  };
  // Several names break more than one rule, and the expected text fixes which reason is given:
  // "C:\Dati\Clienti.dat" is reported for its drive and "..\Clienti.dat" for climbing, not for
  // their separators. Near misses must pass: "a..b.dat" has dots only inside the name, and
  // "COM10.dat" and "CONSUNTIVO.dat" merely begin like device names. Accented letters are single
  // bytes given as hex escapes; such an escape swallows any hex digit after it, so split the
  // literal if one has to follow.
  const Case cases[] = {
      {"AllegatoA.dat", ""},
      {"Allegato A.dat", ""},
      {"gi\xE0.dat", ""},
      {"a..b.dat", ""},
      {".nascosto.dat", ""},
      {"CONSUNTIVO.dat", ""},
      {"COM10.dat", ""},
      {"C:\\Dati\\Clienti.dat", "indica un'unit\xE0 disco"},
      {"c:Clienti.dat", "indica un'unit\xE0 disco"},
      {"\\Clienti.dat", "\xE8 un percorso assoluto"},
      {"/etc/passwd", "\xE8 un percorso assoluto"},
      {"\\\\server\\condivisa\\x.dat", "\xE8 un percorso assoluto"},
      {"..\\Clienti.dat", "risale alla cartella superiore"},
      {"Sotto/../../x.dat", "risale alla cartella superiore"},
      {"..", "risale alla cartella superiore"},
      {"...", "risale alla cartella superiore"},
      {"Sotto\\x.dat", "contiene un separatore di cartella"},
      {"Sotto/x.dat", "contiene un separatore di cartella"},
      {"*.dat", "contiene caratteri non ammessi in un nome di file"},
      {"x?.dat", "contiene caratteri non ammessi in un nome di file"},
      {"x.dat:flusso", "contiene caratteri non ammessi in un nome di file"},
      {"x\x01y.dat", "contiene caratteri non ammessi in un nome di file"},
      {".", "non \xE8 un nome di file"},
      {"Clienti.dat.", "termina con un punto o uno spazio"},
      {"Clienti.dat .", "termina con un punto o uno spazio"},
      {"NUL.dat", "\xE8 il nome di un dispositivo"},
      {"con", "\xE8 il nome di un dispositivo"},
      {"Lpt1.txt", "\xE8 il nome di un dispositivo"},
      {"COM\xB9.dat", "\xE8 il nome di un dispositivo"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // The rule is checked first on its own, then through a load, so a failure shows whether the
    // rule or its use in the loader is wrong.
    EXPECT_EQ(MotivoFileTabellaRifiutato(c.file), c.motivo);

    // Through the register: the entry stays, without a table; the next element is unharmed.
    TDocumenti fresh;
    // The registry is new for each case but the display is not; without this, boxes of earlier
    // cases would be counted below.
    display.boxes.clear();
    Registro(
        "[A]\nNumeroElementi=2\nId=AllA\nModulo1=DcDocumentiGas\nTabella1=TabellaAllegatoA\n"
        "FileTabella1=" +
        c.file +
        "\n"
        "Modulo2=DcDocumentiGas\nTabella2=TabellaAllegatoB\nFileTabella2=B.dat\n");
    ASSERT_TRUE(fresh.CaricaRegistro(app, dir.path()));
    const std::vector<TDocReg>& voci = fresh.ElementiDocumento("AllA");
    ASSERT_EQ(voci.size(), 2u);
    EXPECT_EQ(voci[0].FileTabella, c.file);
    // Element 2 has a good name in all the cases, so a refusal must not spill over to the element
    // after it.
    EXPECT_EQ(voci[1].Tabella, Tabella("TabellaAllegatoB"));
    if (c.motivo.empty()) {
      EXPECT_EQ(voci[0].Tabella, Tabella("TabellaAllegatoA"));
      EXPECT_TRUE(display.boxes.empty());
    } else {
      EXPECT_EQ(voci[0].Tabella, nullptr);
      // Exactly one box, for element 1. An accepted name must give none.
      ASSERT_EQ(display.boxes.size(), 1u);
      EXPECT_EQ(display.boxes[0].caption, "Registro documenti");
      EXPECT_EQ(display.boxes[0].icon, TMsgIcon::Error);
      EXPECT_EQ(display.boxes[0].text,
                "Documento 'AllA', elemento 1: il file '" + c.file +
                    "' non si trova nella cartella Tabelle e viene ignorato (" + c.motivo + ").");
    }
  }
}

// The register has no FileTabella1 key at all, so the name is read as empty. The table still
// resolves and no box appears.
TEST_F(RegistryTest, EmptyFileNameIsNotRefused) {
  EXPECT_EQ(MotivoFileTabellaRifiutato(""), "");
  Registro("[A]\nNumeroElementi=1\nId=A\nModulo1=DcDocumentiGas\nTabella1=TabellaAllegatoA\n");
  ASSERT_TRUE(Carica());
  EXPECT_EQ(Voci(registro, "A"), (Coppie{{"TabellaAllegatoA", ""}}));
  EXPECT_TRUE(display.boxes.empty());
}

TEST_F(RegistryTest, EveryRefusedEntryGetsItsOwnBox) {
  // Elements 1 and 3 of the first document are refused, while element 2 between them is good. In
  // the second document the module is unknown as well, so its table could not resolve anyway, yet
  // the bad file name still gets a box.
  Registro(
      "[A]\nNumeroElementi=3\nId=AllA\n"
      "Modulo1=DcDocumentiGas\nTabella1=TabellaAllegatoA\nFileTabella1=..\\a.dat\n"
      "Modulo2=DcDocumentiGas\nTabella2=TabellaAllegatoB\nFileTabella2=b.dat\n"
      "Modulo3=DcDocumentiGas\nTabella3=TabellaAllegatoC\nFileTabella3=*.dat\n"
      "[B]\nNumeroElementi=1\nId=AllB\nModulo1=DcAltro\nTabella1=TabellaAllegatoA\nFileTabella1=C:"
      "x\n");
  ASSERT_TRUE(Carica());
  ASSERT_EQ(display.boxes.size(), 3u);
  // 27 is the length of "Documento 'AllA', elemento " with its final blank.
  EXPECT_EQ(display.boxes[0].text.substr(0, 27), "Documento 'AllA', elemento ");
  EXPECT_NE(display.boxes[0].text.find("elemento 1: il file '..\\a.dat'"), std::string::npos);
  EXPECT_NE(display.boxes[1].text.find("elemento 3: il file '*.dat'"), std::string::npos);
  EXPECT_NE(display.boxes[2].text.find("Documento 'AllB', elemento 1: il file 'C:x'"),
            std::string::npos);
  // Refused entries keep their place and their file name, so the good one stays second of three.
  EXPECT_EQ(Voci(registro, "AllA"),
            (Coppie{{"-", "..\\a.dat"}, {"TabellaAllegatoB", "b.dat"}, {"-", "*.dat"}}));
}

// Registers a document directly, without a file, then changes and empties the caller's vector. The
// stored entry must keep the first values, down to the similarity pairs inside it.
TEST_F(RegistryTest, RegistraCopiesTheCallersEntries) {
  std::vector<TDocReg> voci(1);
  voci[0].Form = "F";
  voci[0].Tabella = Tabella("TabellaAllegatoA");
  // Set so that the null check below means something: the module is dropped on registration.
  voci[0].Modulo = gas;
  voci[0].FileTabella = "A.dat";
  voci[0].Similitudini = {{"K", Tabella("TabellaAllegatoB")}};
  ASSERT_TRUE(registro.Registra("X", "d", "dr", "cd", "c", voci));
  voci[0].FileTabella = "changed.dat";
  voci[0].Similitudini[0].Chiave = "changed";
  voci.clear();

  const TDocReg& e = registro.ElementiDocumento("x").at(0);
  EXPECT_EQ(e.Form, "F");
  EXPECT_EQ(e.FileTabella, "A.dat");
  EXPECT_EQ(e.Tabella, Tabella("TabellaAllegatoA"));
  EXPECT_EQ(e.Modulo, nullptr);
  ASSERT_EQ(e.Similitudini.size(), 1u);
  EXPECT_EQ(e.Similitudini[0].Chiave, "K");
  EXPECT_EQ(e.Similitudini[0].Tabella, Tabella("TabellaAllegatoB"));
}

TEST_F(RegistryTest, BindingsShowTablesWithSeveralFilesAndFilesWithSeveralTables) {
  // Holds one example of each rule: "a.DAT" is the same file as "A.dat", table A has two files,
  // B.dat has two tables, element 4 has no resolved table and element 5 no file name. The last two
  // add nothing to either view.
  Registro(
      "[Uno]\nNumeroElementi=2\nId=Uno\n"
      "Modulo1=DcDocumentiGas\nTabella1=TabellaAllegatoA\nFileTabella1=A.dat\n"
      "Modulo2=DcDocumentiGas\nTabella2=TabellaAllegatoB\nFileTabella2=B.dat\n"
      "[Due]\nNumeroElementi=5\nId=Uno\n"  // a repeated id: its bindings still count
      "Modulo1=DcDocumentiGas\nTabella1=TabellaAllegatoA\nFileTabella1=a.DAT\n"
      "Modulo2=DcDocumentiGas\nTabella2=TabellaAllegatoA\nFileTabella2=A2.dat\n"
      "Modulo3=DcDocumentiGas\nTabella3=TabellaAllegatoC\nFileTabella3=B.dat\n"
      "Modulo4=DcDocumentiGas\nTabella4=TabellaManca\nFileTabella4=Z.dat\n"
      "Modulo5=DcDocumentiGas\nTabella5=TabellaAllegatoB\nFileTabella5=\n");
  ASSERT_TRUE(Carica());
  TComponent* a = Tabella("TabellaAllegatoA");
  TComponent* b = Tabella("TabellaAllegatoB");
  TComponent* c = Tabella("TabellaAllegatoC");

  const auto per_tabella = registro.FilePerTabella();
  ASSERT_EQ(per_tabella.size(), 3u);
  EXPECT_EQ(per_tabella[0].Tabella, a);
  // The spelling met first is kept and "a.DAT" is not listed again. A2.dat comes from a document
  // hidden by its repeated id, which shows that the whole list is walked and not the lookup.
  EXPECT_EQ(per_tabella[0].File, (std::vector<std::string>{"A.dat", "A2.dat"}));
  EXPECT_EQ(per_tabella[1].Tabella, b);
  EXPECT_EQ(per_tabella[1].File, std::vector<std::string>{"B.dat"});
  EXPECT_EQ(per_tabella[2].Tabella, c);
  EXPECT_EQ(per_tabella[2].File, std::vector<std::string>{"B.dat"});

  const auto per_file = registro.TabellePerFile();
  // Files come in the order they first appear: A.dat and B.dat from the first document, then
  // A2.dat from the second. The refused or missing bindings leave no empty rows.
  ASSERT_EQ(per_file.size(), 3u);
  EXPECT_EQ(per_file[0].File, "A.dat");
  EXPECT_EQ(per_file[0].Tabelle, std::vector<TComponent*>{a});
  EXPECT_EQ(per_file[1].File, "B.dat");
  EXPECT_EQ(per_file[1].Tabelle, (std::vector<TComponent*>{b, c}));
  EXPECT_EQ(per_file[2].File, "A2.dat");
  EXPECT_EQ(per_file[2].Tabelle, std::vector<TComponent*>{a});
}

// Each entry keeps what the register wrote for its element, whether it resolved or not, so
// that a report names it without reading the register again; a repeated section's copy keeps
// them too, and so does an entry refused for its file name.
TEST_F(RegistryTest, EntriesKeepTheRegistersNamesAsWritten) {
  // The element numbers have gaps, so a number taken from the position in the list (1, 2, 3) would
  // differ from the right ones (2, 5, 9). [doc] repeats the section and must give a second
  // document with the same names.
  Registro(
      "[Doc]\nNumeroElementi=9\nId=Doc\n"
      "Modulo2=dcdocumentigas\nTabella2=tabellaallegatoa\nFileTabella2=A.dat\n"
      "Modulo5=DcNessuno\nTabella5=TabellaAllegatoB\nFileTabella5=B.dat\n"
      "Modulo9=DcDocumentiGas\nTabella9=TabellaManca\nFileTabella9=..\\C.dat\n"
      "[doc]\n");
  ASSERT_TRUE(Carica());
  ASSERT_EQ(registro.Elenco().size(), 2u);
  struct Nomi {
    int32_t numero;
    std::string modulo, tabella;
    // The defaulted comparison lets whole vectors be compared in one check.
    bool operator==(const Nomi&) const = default;
  };
  // The first row stays in lower case although its table resolves to the component
  // "TabellaAllegatoA": these are the register's words, not the component's name.
  const std::vector<Nomi> attesi = {{2, "dcdocumentigas", "tabellaallegatoa"},
                                    {5, "DcNessuno", "TabellaAllegatoB"},
                                    {9, "DcDocumentiGas", "TabellaManca"}};
  for (const TDocumenti::TVoce& voce : registro.Elenco()) {
    std::vector<Nomi> nomi;
    for (const TDocReg& e : voce.Documento->Elementi) {
      nomi.push_back({e.Nomi.Numero, e.Nomi.Modulo, e.Nomi.Tabella});
    }
    EXPECT_EQ(nomi, attesi);
  }
  // Only element 2 resolves. Element 5 has an unknown module, and element 9 has both a missing
  // table and a refused file name.
  EXPECT_EQ(Voci(registro, "Doc"),
            (Coppie{{"TabellaAllegatoA", "A.dat"}, {"-", "B.dat"}, {"-", "..\\C.dat"}}));
}

}  // namespace
}  // namespace qp
