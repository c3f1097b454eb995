// Customer rows for the benchmarks: the 20 fields of the archive's customer table, realistic
// Italian texts in Windows-1252 (accented names, towns, streets), a quarter of the names
// company names, some fields left empty. The sequence is fixed by its seed, so every run and
// every benchmark that uses it sees the same rows; rows are made one at a time, so a caller
// that streams them never holds them all.
#pragma once

#include <cstdint>
#include <random>
#include <string>

#include "engine/MemTable.h"
#include "engine/ValueWriter.h"

namespace qp::bench {

inline const char* const kSurnames[] = {
    "Rossi",      "Russo",    "Ferrari",   "Esposito",   "Bianchi",    "Romano",     "Colombo",
    "Ricci",      "Marino",   "Greco",     "Bruno",      "Gallo",      "Conti",      "De Luca",
    "Mancini",    "Costa",    "Giordano",  "Rizzo",      "Lombardi",   "Moretti",    "Barbieri",
    "Fontana",    "Santoro",  "Mariani",   "Rinaldi",    "Caruso",     "Ferrara",    "Galli",
    "Martini",    "Leone",    "Longo",     "Gentile",    "Martinelli", "Vitale",     "Lombardo",
    "Serra",      "Coppola",  "De Santis", "D'Angelo",   "Marchetti",  "Parisi",     "Villa",
    "Conte",      "Ferraro",  "Ferri",     "Fabbri",     "Bianco",     "Marini",     "Grasso",
    "Valentini",  "Messina",  "Sala",      "De Angelis", "Gatti",      "Pellegrini", "Palumbo",
    "Sanna",      "Farina",   "Rizzi",     "Monti",      "Cattaneo",   "Morelli",    "Amato",
    "Silvestri",  "Mazza",    "Testa",     "Grassi",     "Pellegrino", "Carbone",    "Giuliani",
    "Benedetti",  "Barone",   "Rossetti",  "Caputo",     "Montanari",  "Guerra",     "Palmieri",
    "Bernardi",   "Martino",  "Fiore",     "De Rosa",    "Ferretti",   "Bellini",    "Basile",
    "Riva",       "Donati",   "Piras",     "Vitali",     "Battaglia",  "Sartori",    "Neri",
    "Costantini", "Milani",   "Pagano",    "Ruggiero",   "Sorrentino", "D'Amico",    "Orlando",
    "Damico",     "Negri",    "Nicol\xF2", "Fo\xE0",     "Mass\xE0",   "Cant\xF9",   "Zanett\xEC",
    "\xC0lvaro",  "\xC9rcoli"};
inline const char* const kNames[] = {
    "Mario",   "Giuseppe", "Anna",   "Maria", "Luca",      "Francesca",  "Giovanni", "Chiara",
    "Andrea",  "Sara",     "Marco",  "Elena", "Nicol\xF2", "Niccol\xF2", "Fabrizio", "Giulia",
    "Stefano", "Paola",    "Davide", "Laura", "Ditta",     "Impianti",   "Idraulica"};
inline const char* const kStreets[] = {
    "Via Roma",     "Via Garibaldi",          "Corso Italia",        "Via Mazzini",
    "Piazza Duomo", "Viale della Libert\xE0", "Via Dante Alighieri", "Via XX Settembre",
    "Via Cavour",   "Largo San Marco"};
inline const char* const kTowns[] = {"Milano",   "Torino",   "Bergamo",         "Brescia",
                                     "Forl\xEC", "Cant\xF9", "Canic\xE0tt\xEC", "Pavia",
                                     "Lecco",    "Como",     "Sondrio",         "Lodi"};

// The customer table's fields in file order: where each of a row's values goes.
struct ClientiField {
  const char* name;
  TFieldType type;
  int size;
  int value;  // index into Row::s for strings, Row::i for integers
};
inline constexpr ClientiField kClientiFields[] = {
    {"IdCliente", ftInteger, 0, 0},
    {"Denominazione", ftString, 64, 0},
    {"Via", ftString, 32, 1},
    {"Civico", ftString, 8, 2},
    {"Scala", ftString, 2, 3},
    {"Interno", ftInteger, 0, 1},
    {"Piano", ftInteger, 0, 2},
    {"Comune", ftString, 32, 4},
    {"CAP", ftString, 5, 5},
    {"Provincia", ftString, 2, 6},
    {"Telefono", ftString, 24, 7},
    {"Fax", ftString, 24, 8},
    {"CodiceFiscale", ftString, 16, 9},
    {"PartitaIva", ftString, 11, 10},
    {"Zona", ftString, 32, 11},
    {"DichiarazioniAperte", ftInteger, 0, 3},
    {"IndirizzoMail", ftString, 32, 12},
    {"Cellulare1", ftString, 16, 13},
    {"Cellulare2", ftString, 16, 14},
    {"TelefonoUfficio", ftString, 16, 15},
};

// One customer: 16 texts (empty means null) and 4 integers.
struct Row {
  std::string s[16];
  int32_t i[4];
};

class ClientiGenerator {
 public:
  // Row r of the sequence, for r = 0, 1, 2... in turn.
  Row Next() {
    Row row;
    const int r = next_++;
    row.s[0] = Pick(kSurnames) + " " + Pick(kNames);  // Denominazione
    if (rng_() % 4 == 0) row.s[0] += " di " + Pick(kSurnames) + " & C. s.n.c.";
    row.s[1] = Pick(kStreets);                                // Via
    row.s[2] = std::to_string(1 + rng_() % 200);              // Civico
    row.s[3] = rng_() % 5 == 0 ? "A" : "";                    // Scala
    row.s[4] = Pick(kTowns);                                  // Comune
    row.s[5] = "2" + Digits(4);                               // CAP
    row.s[6] = "MI";                                          // Provincia
    row.s[7] = "02 " + Digits(8);                             // Telefono
    row.s[8] = rng_() % 3 == 0 ? "02 " + Digits(8) : "";      // Fax
    row.s[9] = "RSSMRA" + Digits(2) + "A01F205X";             // CodiceFiscale
    row.s[10] = Digits(11);                                   // PartitaIva
    row.s[11] = "Zona " + std::to_string(rng_() % 30);        // Zona
    row.s[12] = "cliente" + std::to_string(r) + "@posta.it";  // IndirizzoMail
    row.s[13] = "333 " + Digits(7);                           // Cellulare1
    row.s[14] = rng_() % 2 ? "347 " + Digits(7) : "";         // Cellulare2
    row.s[15] = "02 " + Digits(8);                            // TelefonoUfficio
    row.i[0] = r + 1;                                         // IdCliente
    row.i[1] = static_cast<int32_t>(rng_() % 20);             // Interno
    row.i[2] = static_cast<int32_t>(rng_() % 10);             // Piano
    row.i[3] = static_cast<int32_t>(rng_() % 5);              // DichiarazioniAperte
    return row;
  }

 private:
  template <size_t N>
  std::string Pick(const char* const (&options)[N]) {
    return options[rng_() % N];
  }
  std::string Digits(int n) {
    std::string d;
    for (int k = 0; k < n; ++k) d += static_cast<char>('0' + rng_() % 10);
    return d;
  }

  std::mt19937 rng_{20261215};
  int next_ = 0;
};

// One field definition of a table file (format 251): a data field, not required, not read-only,
// labelled with its name.
inline void WriteFieldDef(TValueWriter& w, const char* name, const char* type, int size,
                          int display_width) {
  w.WriteString(name);
  w.WriteString(type);
  w.WriteInteger(size);
  w.WriteString(name);
  w.WriteString("");
  w.WriteInteger(display_width);
  w.WriteBoolean(false);
  w.WriteBoolean(false);
  w.WriteString("Data");
  w.WriteString("");
}

// The head of a customer table file (format 251): its field definitions and its one index
// definition ("IndiceClienti" on "IdCliente"), up to the start of the record section.
inline void WriteClientiHead(TValueWriter& w) {
  w.WriteSignature();
  w.WriteInteger(251);
  w.WriteListBegin();
  for (const ClientiField& f : kClientiFields) {
    WriteFieldDef(w, f.name, f.type == ftString ? "String" : "Integer", f.size,
                  f.type == ftString ? f.size : 10);
  }
  w.WriteListEnd();
  w.WriteListBegin();
  w.WriteString("IndiceClienti");
  w.WriteString("IdCliente");
  w.WriteString("IndiceClienti");
  for (int k = 0; k < 4; ++k) w.WriteBoolean(false);
  w.WriteListEnd();
  w.WriteListBegin();
}

// One record entry of the customer table file; an empty text is written as null.
inline void WriteClientiRecord(TValueWriter& w, const Row& row) {
  w.WriteListBegin();
  w.WriteInteger(0);
  for (const ClientiField& f : kClientiFields) {
    if (f.type == ftInteger) {
      w.WriteBoolean(false);
      w.WriteInteger(row.i[f.value]);
    } else {
      const std::string& text = row.s[f.value];
      w.WriteBoolean(text.empty());
      if (!text.empty()) w.WriteString(text);
    }
  }
  w.WriteListEnd();
}

// The end of the record section and of the file.
inline void WriteClientiTail(TValueWriter& w) {
  w.WriteListEnd();
  w.FlushBuffer();
}

}  // namespace qp::bench
