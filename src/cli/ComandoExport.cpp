// quenipor-cli export FILE [--format csv|json] [--output PATH]: the records of a table file as
// UTF-8 text a person or a spreadsheet can read, without changing the file.
//
// Every value keeps what it holds: a null stays apart from an empty text, floats are written
// in the shortest form that reads back to the same double, dates and times in ISO 8601 with
// their milliseconds, bytes as hexadecimal.
//
// JSON is written by hand: the project carries no JSON library and the writer needs only the
// string escapes below; the CSV quoting is the few rules of RFC 4180.
#include <CLI/CLI.hpp>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cli/CliComuni.h"
#include "cli/Comandi.h"
#include "engine/Fields.h"
#include "engine/MemTable.h"
#include "platform/SysUtils.h"
#include "platform/Text.h"

namespace qp::cli {

namespace {

// What kind of text a value becomes: JSON writes numbers and booleans bare and everything else
// as a string; CSV quotes texts so that an empty one stays apart from a null.
enum class Genere { Numero, Booleano, Testo };

struct Valore {
  bool nullo = true;
  Genere genere = Genere::Testo;
  std::string testo;  // UTF-8
};

std::string DueCifre(int n) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d", n);
  return buf;
}

// A day number counted from 0001-01-01 (day 1), as the engine stores dates. Years beyond 9999
// and before 0 take ISO 8601's sign ("+20000-01-01", "-0043-03-15").
std::string DataIso(int64_t giorno) {
  return DateToIso8601(static_cast<double>(giorno - kDateDelta));
}

// Milliseconds of a day; the milliseconds are written only when there are some.
std::string OraIso(int64_t ms) {
  const auto ore = static_cast<int>(ms / 3'600'000);
  const auto minuti = static_cast<int>(ms / 60'000 % 60);
  const auto secondi = static_cast<int>(ms / 1000 % 60);
  const auto millesimi = static_cast<int>(ms % 1000);
  std::string testo = DueCifre(ore) + ":" + DueCifre(minuti) + ":" + DueCifre(secondi);
  if (millesimi != 0) {
    char buf[8];
    std::snprintf(buf, sizeof buf, ".%03d", millesimi);
    testo += buf;
  }
  return testo;
}

std::string Decimale(double x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x > 0 ? "Infinity" : "-Infinity";
  char buf[64];
  const auto fine = std::to_chars(buf, buf + sizeof buf, x);
  return std::string(buf, fine.ptr);
}

std::string Esadecimale(std::string_view byte) {
  static constexpr char kCifre[] = "0123456789abcdef";
  std::string testo;
  testo.reserve(byte.size() * 2);
  for (const char c : byte) {
    const auto b = static_cast<unsigned char>(c);
    testo += kCifre[b >> 4];
    testo += kCifre[b & 15];
  }
  return testo;
}

Valore LeggiValore(const TField& campo) {
  Valore v;
  if (campo.IsNull()) return v;
  v.nullo = false;
  std::vector<char> nativo(static_cast<size_t>(campo.DataSize()) + 1);
  switch (campo.DataType()) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc:
      v.genere = Genere::Numero;
      v.testo = std::to_string(campo.AsInteger());
      break;
    case ftBoolean:
      v.genere = Genere::Booleano;
      v.testo = campo.AsBoolean() ? "true" : "false";
      break;
    case ftFloat:
    case ftCurrency:
    case ftBCD: {
      const double x = campo.AsFloat();
      v.genere = std::isfinite(x) ? Genere::Numero : Genere::Testo;
      v.testo = Decimale(x);
      break;
    }
    case ftDate: {
      int32_t giorno = 0;
      campo.GetData(nativo.data());
      std::memcpy(&giorno, nativo.data(), sizeof giorno);
      v.testo = DataIso(giorno);
      break;
    }
    case ftTime: {
      int32_t ms = 0;
      campo.GetData(nativo.data());
      std::memcpy(&ms, nativo.data(), sizeof ms);
      v.testo = OraIso(ms);
      break;
    }
    case ftDateTime: {
      double istante = 0;
      campo.GetData(nativo.data());
      std::memcpy(&istante, nativo.data(), sizeof istante);
      // The milliseconds of a time stamp: before 0001-01-01 the day number is negative and the
      // time of day still counts forward, so the day is the floor of the quotient.
      const auto ms = static_cast<int64_t>(std::llround(istante));
      const int64_t giorno = ms / 86'400'000 - (ms % 86'400'000 < 0 ? 1 : 0);
      v.testo = DataIso(giorno) + "T" + OraIso(ms - giorno * 86'400'000);
      break;
    }
    case ftString:
    case ftMemo:
    case ftFmtMemo:
      v.testo = Cp1252ToUtf8(campo.AsString());
      break;
    default:  // bytes and binary blobs
      v.testo = Esadecimale(campo.AsString());
      break;
  }
  return v;
}

std::string CellaCsv(std::string_view testo) {
  std::string cella = "\"";
  for (const char c : testo) {
    if (c == '"') cella += '"';
    cella += c;
  }
  return cella + "\"";
}

std::string StringaJson(std::string_view testo) {
  std::string s = "\"";
  for (const char c : testo) {
    const auto b = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        s += "\\\"";
        break;
      case '\\':
        s += "\\\\";
        break;
      case '\n':
        s += "\\n";
        break;
      case '\r':
        s += "\\r";
        break;
      case '\t':
        s += "\\t";
        break;
      default:
        if (b < 0x20 || b == 0x7F) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", b);
          s += buf;
        } else {
          s += c;  // UTF-8 passes unchanged
        }
    }
  }
  return s + "\"";
}

void EsportaCsv(TmtMemTable& tabella, TUscita& uscita) {
  // The byte order mark lets spreadsheets recognise UTF-8; lines end with CR LF.
  std::string riga = "\xEF\xBB\xBF";
  for (int i = 0; i < tabella.FieldCount(); ++i) {
    if (i > 0) riga += ',';
    riga += CellaCsv(Cp1252ToUtf8(tabella.Fields(i)->FieldName()));
  }
  uscita.Scrivi(riga + "\r\n");
  for (tabella.First(); !tabella.Eof(); tabella.Next()) {
    riga.clear();
    for (int i = 0; i < tabella.FieldCount(); ++i) {
      if (i > 0) riga += ',';
      const Valore v = LeggiValore(*tabella.Fields(i));
      if (v.nullo) continue;  // an empty cell without quotes
      riga += v.genere == Genere::Testo ? CellaCsv(v.testo) : v.testo;
    }
    uscita.Scrivi(riga + "\r\n");
  }
}

void EsportaJson(TmtMemTable& tabella, TUscita& uscita) {
  std::vector<std::string> nomi;
  nomi.reserve(static_cast<size_t>(tabella.FieldCount()));
  for (int i = 0; i < tabella.FieldCount(); ++i) {
    nomi.push_back(StringaJson(Cp1252ToUtf8(tabella.Fields(i)->FieldName())));
  }
  uscita.Scrivi("[");
  bool primo = true;
  for (tabella.First(); !tabella.Eof(); tabella.Next()) {
    std::string oggetto = primo ? "\n  {" : ",\n  {";
    primo = false;
    for (int i = 0; i < tabella.FieldCount(); ++i) {
      if (i > 0) oggetto += ", ";
      const Valore v = LeggiValore(*tabella.Fields(i));
      oggetto += nomi[static_cast<size_t>(i)] + ": ";
      if (v.nullo) {
        oggetto += "null";
      } else {
        oggetto += v.genere == Genere::Testo ? StringaJson(v.testo) : v.testo;
      }
    }
    uscita.Scrivi(oggetto + "}");
  }
  uscita.Scrivi(primo ? "]\n" : "\n]\n");
}

struct OpzioniExport {
  std::string file;
  std::string formato = "csv";
  std::string uscita;
};

}  // namespace

void RegistraExport(CLI::App& principale, TAzioneComando& azione) {
  auto opzioni = std::make_shared<OpzioniExport>();
  CLI::App* comando = principale.add_subcommand(
      "export",
      Utf8("Esporta i record di un file di tabella in UTF-8 (CSV o JSON), senza modificarlo."));
  comando->footer(
      Utf8("Valori: date e orari ISO 8601 (AAAA-MM-GG, hh:mm:ss[.mmm], AAAA-MM-GGThh:mm:ss[.mmm]); "
           "numeri decimali nella forma pi\xF9 breve che riletta d\xE0 lo stesso valore; booleani "
           "true/false; byte e blob binari in esadecimale. I record marcati come cancellati non "
           "sono esportati.\n"
           "CSV (RFC 4180, separatore virgola, righe CR LF, BOM UTF-8 in testa): la prima riga "
           "ha i nomi dei campi; una cella vuota senza virgolette \xE8 un valore nullo, \"\" \xE8 "
           "un testo vuoto; i testi sono sempre tra virgolette, numeri e booleani mai.\n"
           "JSON: un array di oggetti, un oggetto per record con i campi nell'ordine del file; "
           "null per i valori nulli."));
  comando->add_option("FILE", opzioni->file, Utf8("File di tabella da esportare"))->required();
  comando->add_option("-f,--format", opzioni->formato, Utf8("Formato: csv (predefinito) o json"))
      ->check(CLI::IsMember({"csv", "json"}));
  comando->add_option("-o,--output", opzioni->uscita,
                      Utf8("File da scrivere (predefinito: lo standard output)"));
  comando->callback([opzioni, &azione] {
    azione = [opzioni] {
      const TFileTabellaLetto letto = LeggiFileTabella(PercorsoDaArgomento(opzioni->file));
      TUscita uscita(opzioni->uscita.empty() ? Path() : PercorsoDaArgomento(opzioni->uscita));
      if (opzioni->formato == "json") {
        EsportaJson(*letto.tabella, uscita);
      } else {
        EsportaCsv(*letto.tabella, uscita);
      }
      uscita.Chiudi();
      return kEsitoOk;
    };
  });
}

}  // namespace qp::cli
