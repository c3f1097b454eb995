// The locale comparison of texts on one table of Italian names (accents, letter case,
// apostrophes, hyphens, spaces), under each build's own collation: ICU on Linux, Windows' own
// on Windows. Where the two order a pair differently, each build follows its platform, and the
// pair is pinned here for both.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "CoreTestSupport.h"
#include "engine/Collation.h"
#include "support/TestSupport.h"

namespace qp {
namespace {

using test::Ansi;

struct Pair {
  const char* a;
  const char* b;
};

// Ordered alike everywhere (a before b): a plain letter before its accented forms, and the
// accent weighs more than letter case; small letters before capitals; a blank before any
// letter; a text before the longer texts it begins.
const Pair kOrderedAlike[] = {
    {"Citta", "Città"},           {"Città", "Cittadella"},   {"ercole", "Ercole"},
    {"Ercole", "Èrcole"},         {"èrcole", "Èrcole"},      {"Nicola", "Nicolò"},
    {"Nicolo", "Nicolò"},         {"rossi", "Rossi"},        {"De Luca", "Del Monte"},
    {"Del Monte", "Della Valle"}, {"Della Valle", "Deluca"}, {"Rossi Bianchi", "Rossi-Bianchi"},
    {"Rossi-Bianchi", "Rossini"}, {"Sant'Elia", "Santelli"}, {"", "A"},
};

// Ordered differently. ICU weighs an apostrophe or a hyphen as punctuation, before any letter;
// Windows' default comparison passes over them and looks at them only when the texts are
// otherwise equal, so "D'Amico" sorts as "DAmico" there.
struct Disputed {
  const char* a;
  const char* b;
  int icu;      // Compare(a, b) on Linux
  int windows;  // Compare(a, b) on Windows
};
const Disputed kOrderedApart[] = {
    {"D'Amico", "Da Ponte", -1, 1},       {"D'Amico", "Damiani", -1, 1},
    {"Dell'Acqua", "Della Valle", -1, 1}, {"O'Brien", "Oberti", -1, 1},
    {"Rossi-Bianchi", "Rossiani", -1, 1},
};

// Equal when letter case is ignored, and only then; accents still count.
const Pair kSameIgnoringCase[] = {
    {"ROSSI", "rossi"},
    {"Città", "CITTÀ"},
    {"d'amico", "D'AMICO"},
    {"Èrcole", "èrcole"},
};

class CollationTest : public ::testing::Test {
 protected:
  void SetUp() override { SetUserDefaultLocale("it_IT"); }

  static std::unique_ptr<Collator> Make(bool case_insensitive) {
    std::unique_ptr<Collator> c = CreateLocaleCollator(1024, case_insensitive);
    if (c == nullptr) throw std::runtime_error("no collation for it_IT");
    return c;
  }

  // Every text of the tables above.
  static std::vector<std::string> AllNames() {
    std::vector<std::string> names;
    for (const Pair& p : kOrderedAlike) names.insert(names.end(), {Ansi(p.a), Ansi(p.b)});
    for (const Disputed& d : kOrderedApart) names.insert(names.end(), {Ansi(d.a), Ansi(d.b)});
    for (const Pair& p : kSameIgnoringCase) names.insert(names.end(), {Ansi(p.a), Ansi(p.b)});
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
  }
};

TEST_F(CollationTest, ItalianNamesInTheOrderOfThePlatform) {
  auto c = Make(false);
  for (const Pair& p : kOrderedAlike) {
    SCOPED_TRACE(std::string(p.a) + " / " + p.b);
    EXPECT_EQ(c->Compare(Ansi(p.a), Ansi(p.b)), -1);
    EXPECT_EQ(c->Compare(Ansi(p.b), Ansi(p.a)), 1);
  }
  for (const Disputed& d : kOrderedApart) {
    SCOPED_TRACE(std::string(d.a) + " / " + d.b);
#ifdef _WIN32
    const int expected = d.windows;
#else
    const int expected = d.icu;
#endif
    EXPECT_EQ(c->Compare(Ansi(d.a), Ansi(d.b)), expected);
    EXPECT_EQ(c->Compare(Ansi(d.b), Ansi(d.a)), -expected);
  }
}

TEST_F(CollationTest, LetterCaseIsIgnoredOnlyWhenAskedAndAccentsAlwaysCount) {
  auto exact = Make(false);
  auto ignoring_case = Make(true);
  for (const Pair& p : kSameIgnoringCase) {
    SCOPED_TRACE(std::string(p.a) + " / " + p.b);
    EXPECT_EQ(ignoring_case->Compare(Ansi(p.a), Ansi(p.b)), 0);
    EXPECT_NE(exact->Compare(Ansi(p.a), Ansi(p.b)), 0);
  }
  EXPECT_EQ(ignoring_case->Compare(Ansi("Citta"), Ansi("CITTÀ")), -1);
  EXPECT_EQ(ignoring_case->Compare(Ansi("Nicolò"), Ansi("nicolo")), 1);
}

TEST_F(CollationTest, TextEndsAtItsFirstNul) {
  auto c = Make(false);
  const std::string with_tail("Rossi\0zzz", 9);
  EXPECT_EQ(c->Compare(with_tail, "Rossi"), 0);
  std::string a, b;
  c->AppendSortKey(with_tail, a);
  c->AppendSortKey("Rossi", b);
  EXPECT_EQ(a, b);
}

// The engine sorts by keys and searches by comparison: both must give one order.
TEST_F(CollationTest, SortKeysOrderEveryPairAsTheComparisonDoes) {
  const std::vector<std::string> names = AllNames();
  for (bool case_insensitive : {false, true}) {
    SCOPED_TRACE(case_insensitive ? "letter case ignored" : "letter case counts");
    auto c = Make(case_insensitive);
    std::vector<std::string> keys;
    for (const std::string& n : names) {
      std::string key = "prefix";  // appended, not overwritten
      c->AppendSortKey(n, key);
      ASSERT_EQ(key.rfind("prefix", 0), 0u);
      keys.push_back(key.substr(6));
    }
    for (size_t i = 0; i < names.size(); ++i) {
      for (size_t j = 0; j < names.size(); ++j) {
        const int by_keys = keys[i] < keys[j] ? -1 : keys[j] < keys[i] ? 1 : 0;
        EXPECT_EQ(by_keys, c->Compare(names[i], names[j])) << names[i] << " / " << names[j];
      }
    }
  }
}

// SortOn orders a table's records as the comparison orders their names, nulls first and equal
// names in the order they were added.
TEST_F(CollationTest, SortOnFollowsTheComparison) {
  std::vector<std::string> names = AllNames();
  names.push_back(Ansi("rossi"));  // a second, equal name
  std::shuffle(names.begin(), names.end(), std::mt19937(7));
  test::Module m;
  TmtMemTable* t = m.OpenTable("Clienti", {{"Denominazione", ftString, 40}, {"N", ftInteger}});
  test::AppendRow(t, {"", "0"});
  for (size_t i = 0; i < names.size(); ++i) {
    if (!names[i].empty()) test::AppendRow(t, {names[i], std::to_string(i + 1)});
  }
  auto c = Make(false);
  std::vector<std::pair<std::string, int>> expected;
  for (size_t i = 0; i < names.size(); ++i) {
    if (!names[i].empty()) expected.emplace_back(names[i], static_cast<int>(i + 1));
  }
  std::stable_sort(expected.begin(), expected.end(),
                   [&](const auto& x, const auto& y) { return c->Compare(x.first, y.first) < 0; });

  t->SortOn("Denominazione", 0);
  std::vector<std::string> want = {"<null>"};
  std::vector<std::string> want_n = {"0"};
  for (const auto& [name, n] : expected) {
    want.push_back(name);
    want_n.push_back(std::to_string(n));
  }
  EXPECT_EQ(test::Column(t, "Denominazione"), want);
  EXPECT_EQ(test::Column(t, "N"), want_n);
}

}  // namespace
}  // namespace qp
