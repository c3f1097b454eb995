// Writes the seed corpus of the table file fuzzer: small valid files of every layout version
// the loader reads, with every value encoding, null values, index definitions, field kinds and
// older record versions where the layout has them.
//
// Usage: make_load_table_corpus <folder>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "TableFileBuilder.h"
#include "platform/SysUtils.h"

namespace {

using qp::test::kIndexCaseInsensitive;
using qp::test::kIndexDescending;
using qp::test::kIndexUnique;
using qp::test::kNoVersionNumber;
using qp::test::kNull;
using qp::test::StoredField;
using qp::test::TableFileBuilder;

TableFileBuilder Customers(int version) {
  const bool nulls = version >= 249;
  const int v = version == kNoVersionNumber ? 100 : version;
  TableFileBuilder b(version);
  b.Field("IdCliente", "Integer")
      .Field(StoredField("Denominazione", "String", 64).Label("Ragione sociale"))
      .Field("Note", "String", 512)
      .Field("Eta", "SmallInt")
      .Field("Attivo", "Boolean")
      .Field("Saldo", "Float")
      .Field("Nato", "Date")
      .Field("Ora", "Time")
      .Field(StoredField("Creato", "DateTime").Required().ReadOnly().Width(19));
  if (v >= 200) {
    b.Index("IxDenominazione", "Denominazione", kIndexCaseInsensitive)
        .Index("IxId", "IdCliente", kIndexUnique | kIndexDescending);
  }
  b.Record({1, "Rossi Mario", "", 40, true, 0.1, 39462.0, 0.5, 39462.75})
      .Record({40000, "gi\xE0 Bianchi", std::string(300, 'n'), -129, false, -2.5, 1.0, 0.0, 0.0});
  if (nulls) b.Record({kNull, "Verdi", kNull, kNull, kNull, kNull, kNull, kNull, kNull});
  if (v >= 230) {
    b.Record({7, "Neri", "modificato", 1, true, 3.0, 40000.0, 0.25, 40000.25}, 1)
        .OlderVersion({7, "Nero", "", 1, true, 3.0, 40000.0, 0.25, 40000.25}, 0)
        .Record({8, "Gialli", "", 2, false, 1e300, 2.0, 0.1, 2.1}, 3)
        .OlderVersion({8, "Gialli", "", 2, false, 1e300, 2.0, 0.1, 2.1}, 2);
  }
  return b;
}

TableFileBuilder OtherTypes() {
  TableFileBuilder b(251);
  b.Field("Id", "AutoInc")
      .Field("Parola", "Word")
      .Field("Importo", "Currency")
      .Field("Grezzi", "Bytes", 4)
      .Field("Variabili", "VarBytes", 6)
      .Field("Testo", "Memo")
      .Field("Immagine", "Graphic")
      .Field(StoredField("Calcolato", "Integer").Kind("Calculated"))
      .Field(StoredField("Interno", "Integer").Kind("InternalCalc"))
      .Field(StoredField("Somma", "Integer").Kind("Aggregate"));
  b.Record({5, 65535, 12.3456, std::string("\x01\x02", 2), "abc", std::string(1000, 'm'), "", kNull,
            3, kNull});
  b.Record({9, 0, -0.0001, "", "", kNull, std::string("\0\xFF", 2), kNull, kNull, kNull}, 2);
  return b;
}

// Dates far from the years 1 to 9999: a date of year 20000, the Ides of March of 44 BC
// (astronomical year -43), year 0 and a time of day before 0001-01-01.
TableFileBuilder FarDates() {
  TableFileBuilder b(251);
  b.Field("Giorno", "Date").Field("Ora", "Time").Field("Istante", "DateTime");
  const double year_20000 = qp::EncodeDate(20000, 1, 1);
  const double ides_44_bc = qp::EncodeDate(-43, 3, 15);
  const double year_0 = qp::EncodeDate(0, 12, 31);
  b.Record({year_20000, 0.75, year_20000 + 0.75})
      .Record({ides_44_bc, 0.25, ides_44_bc - 0.25})
      .Record({year_0, 0.5, year_0 - 0.5});
  return b;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  std::filesystem::create_directories(folder);
  auto write = [&](const std::string& name, const std::string& bytes) {
    std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  };
  for (int version : {kNoVersionNumber, 100, 150, 199, 200, 229, 230, 248, 249, 250, 251, 300}) {
    const std::string name =
        version == kNoVersionNumber ? "customers-nonumber" : "customers-" + std::to_string(version);
    write(name + ".dat", Customers(version).Bytes());
  }
  write("other-types-251.dat", OtherTypes().Bytes());
  write("far-dates-251.dat", FarDates().Bytes());
  write("empty-table-251.dat", TableFileBuilder(251).Field("Nome", "String", 20).Bytes());
  write("example-251.dat",
        TableFileBuilder(251).Field("Nome", "String", 20).Record({"abc"}).Bytes());
  return 0;
}
