/*
 * Declares the archive's tables as constant data and turns them into live components when the
 * module is constructed. Field lists feed table declarations, which add indexes and master links,
 * and kComponenti puts tables, data sources and the format in creation order. The constructor
 * hands that list to BuildModule, then looks the results up by name to fill the public pointers.
 * Components refer to each other by name only, so a renamed table must change in its kComponenti
 * row, in the data source that names it and in the constructor's lookup; a name left behind
 * compiles and fails when the module is built.
 */
#include "schema/DataArchivi.h"

#include "engine/BinaryStreamFormat.h"
#include "engine/MemTable.h"
#include "schema/ModuleDeclaration.h"

namespace qp {

namespace {

// The declarations are laid out as tables, one column per property.
// clang-format off

// ---------------------------------------------------------------------------------------------
// Fields of each table, in stored order: name, type, size[, display label[, display width]].

constexpr FieldDecl kTabellaImpresa[] = {
    {"CodiceTecnico",   ftString,       8},
    {"Titolare",        ftString,      64},
    {"Impresa",         ftString,     128},
    {"Settore",         ftString,      64},
    {"Via",             ftString,      32},
    {"Civico",          ftString,       4},
    {"Comune",          ftString,      32},
    {"Provincia",       ftString,       2},
    {"CAP",             ftString,       5},
    {"Telefono",        ftString,      24},
    {"PartitaIVA",      ftString,      11},
    {"CbRegistro",      ftBoolean,      0},
    {"Registro",        ftString,      32},
    {"NumeroRegistro",  ftString,      10},
    {"CbAlbo",          ftBoolean,      0},
    {"Albo",            ftString,      32},
    {"NumeroAlbo",      ftString,      10},
    {"Estremi",         ftString,      32},
    {"IndirizzoMail",   ftString,     128},
    {"Cellulare1",      ftString,      16},
    {"Cellulare2",      ftString,      16},
    {"TelefonoUfficio", ftString,      16},
};

// Integer fields give size 0 because their type fixes the storage; only strings need a width. No
// index is declared for this table, so its layout alone does not keep IdDichiarazione unique.
constexpr FieldDecl kTabellaModelli[] = {
    {"IdDichiarazione", ftInteger,      0},
    {"Nome",            ftString,      16},
    {"Descrizione",     ftString,     512},
};

// IdCliente is both the primary key and the value that declarations point to. CAP is text so that
// a postcode such as 00184 keeps its leading zeros, which an integer field would drop. The tax
// number is spelled PartitaIva here and PartitaIVA in other tables; field names compare without
// ASCII case, so both spellings match. Widths are particular to this table: IndirizzoMail is 32
// here, 128 for the firm and 64 for invoice customers.
constexpr FieldDecl kTabellaClienti[] = {
    {"IdCliente",           ftInteger,      0},
    {"Denominazione",       ftString,      64},
    {"Via",                 ftString,      32},
    {"Civico",              ftString,       8},
    {"Scala",               ftString,       2},
    {"Interno",             ftInteger,      0},
    {"Piano",               ftInteger,      0},
    {"Comune",              ftString,      32},
    {"CAP",                 ftString,       5},
    {"Provincia",           ftString,       2},
    {"Telefono",            ftString,      24},
    {"Fax",                 ftString,      24},
    {"CodiceFiscale",       ftString,      16},
    {"PartitaIva",          ftString,      11},
    {"Zona",                ftString,      32},
    {"DichiarazioniAperte", ftInteger,      0},
    {"IndirizzoMail",       ftString,      32},
    {"Cellulare1",          ftString,      16},
    {"Cellulare2",          ftString,      16},
    {"TelefonoUfficio",     ftString,      16},
};

// IdCliente has the same name and type as in the customers' table, which the master link needs;
// change both together. CodiceTecnico is 8 wide, as in kTabellaImpresa, so a code from there fits
// here.
constexpr FieldDecl kTabellaDichiarazioni[] = {
    {"IdDichiarazione", ftInteger,      0},
    {"IdCliente",       ftInteger,      0},
    {"Riferimento",     ftString,      16},
    {"Stato",           ftString,      18},
    {"Descrizione",     ftString,     160},
    {"CodiceTecnico",   ftString,       8},
    {"CodiceImpianto",  ftString,      32},
    {"Protetta",        ftBoolean,      0},
};

// Rows have no number of their own, and the table declares no index, so nothing in this layout
// stops the same distributor from being stored twice.
constexpr FieldDecl kTabellaDistributori[] = {
    {"DenominazioneDistributore", ftString,      64},
    {"IndirizzoDistributore",     ftString,      48},
    {"ComuneDistributore",        ftString,      32},
    {"ProvinciaDistributore",     ftString,       2},
    {"TelefonoDistributore",      ftString,      24},
    {"FaxDistributore",           ftString,      24},
    {"MailDistributore",          ftString,      32},
    {"RecapitoDistributore",      ftString,     128},
};

// The two powers are floats and so keep decimals, while Tipo and Tiraggio are stored as integers
// and Combustibile as text.
constexpr FieldDecl kTabellaCaldaie[] = {
    {"Caldaia",             ftString,      32},
    {"Costruttore",         ftString,      32},
    {"Modello",             ftString,      16},
    {"PotenzaFocolare",     ftFloat,        0},
    {"PotenzaUtile",        ftFloat,        0},
    {"Tipo",                ftInteger,      0},
    {"Tiraggio",            ftInteger,      0},
    {"Combustibile",        ftString,      20},
    {"MarcaturaEfficienza", ftString,      16},
};

// Descrizione is declared far wider than most texts need. Under kTablePerformance a text of 300
// characters takes memory for about its own length, not for 4096, so the wide limit costs little
// per row.
constexpr FieldDecl kTabellaNorme[] = {
    {"Norma",         ftString,     128},
    {"Descrizione",   ftString,    4096},
    {"Pubblicazione", ftString,     128},
};

// QUANTc is only the display label of Quantita: code must still look the field up as Quantita. The
// widths differ slightly from kTabellaArticoliMicroFatture: Nome is 30 against 32, Descrizione 254
// against 256, Misura 5 against 4. A 32-character name from that table is therefore two characters
// wider than this field.
constexpr FieldDecl kTabellaArticoliInFattura[] = {
    {"Nome",              ftString,      30},
    {"Descrizione",       ftString,     254},
    {"Quantita",          ftFloat,        0, "QUANTc"},
    {"Misura",            ftString,       5},
    {"Prezzo",            ftFloat,        0},
    {"ScontoPercentuale", ftBoolean,      0},
    {"Sconto",            ftFloat,        0},
    {"Valuta",            ftString,       4},
    {"IVA",               ftFloat,        0},
    {"Ivato",             ftBoolean,      0},
    {"Aliquota",          ftFloat,        0},
};

constexpr FieldDecl kTabellaArticoliMicroFatture[] = {
    {"Nome",        ftString,      32},
    {"Descrizione", ftString,     256},
    {"Misura",      ftString,       4},
    {"Prezzo",      ftFloat,        0},
    {"IVA",         ftFloat,        0},
    {"Ivato",       ftBoolean,      0},
};

// Names and widths of the fields from Denominazione to Provincia, and of IndirizzoMail, match
// kTabellaClienteInFattura, so a customer's details fit there unshortened. Keep the two lists in
// step when a width changes.
constexpr FieldDecl kTabellaClientiMicroFatture[] = {
    {"Denominazione", ftString,     128},
    {"CodiceFiscale", ftString,      16},
    {"PartitaIVA",    ftString,      11},
    {"Indirizzo",     ftString,     128},
    {"Citta",         ftString,      32},
    {"CAP",           ftString,       5},
    {"Provincia",     ftString,       2},
    {"Telefono",      ftString,      24},
    {"Fax",           ftString,      24},
    {"IndirizzoMail", ftString,      64},
};

// Holds the customer's details together with the figures and transport data of the invoice.
// Telefono and Fax of kTabellaClientiMicroFatture have no counterpart here. Transport and
// collection each use a date field and a separate time field, so a moment has to be read from
// both, such as DataRitiro with OraRitiro.
constexpr FieldDecl kTabellaClienteInFattura[] = {
    {"Denominazione",        ftString,     128},
    {"CodiceFiscale",        ftString,      16},
    {"PartitaIVA",           ftString,      11},
    {"Indirizzo",            ftString,     128},
    {"Citta",                ftString,      32},
    {"CAP",                  ftString,       5},
    {"Provincia",            ftString,       2},
    {"IndirizzoMail",        ftString,      64},
    {"Iva",                  ftFloat,        0},
    {"IvaSuContributi",      ftBoolean,      0},
    {"Aliquota",             ftFloat,        0},
    {"Ritenuta",             ftFloat,        0},
    {"RitenutaSul",          ftFloat,        0},
    {"RitenutaTotale",       ftFloat,        0},
    {"RitenutaSuContributi", ftBoolean,      0},
    {"Numero",               ftInteger,      0},
    {"Data",                 ftDate,         0},
    {"Commenti",             ftString,     512},
    {"IdContributo",         ftInteger,      0},
    {"Dicitura",             ftString,      24},
    {"ImportoTotale",        ftFloat,        0},
    {"ScontoTotale",         ftFloat,        0},
    {"AliquotaTotale",       ftFloat,        0},
    {"IVATotale",            ftFloat,        0},
    {"Accompagnatoria",      ftBoolean,      0},
    {"NumeroColli",          ftInteger,      0},
    {"Peso",                 ftFloat,        0},
    {"UnitaPeso",            ftString,       4},
    {"AspettoEsteriore",     ftString,     128},
    {"ModalitaPagamento",    ftString,     128},
    {"Vettore",              ftString,      64},
    {"CuratoreTrasporto",    ftInteger,      0},
    {"CausaleTrasporto",     ftString,      64},
    {"DataTrasporto",        ftDate,         0},
    {"OraTrasporto",         ftTime,         0},
    {"DataRitiro",           ftDate,         0},
    {"OraRitiro",            ftTime,         0},
    {"Tipologia",            ftString,       2},
};
// ---------------------------------------------------------------------------------------------
// Table settings.

constexpr IndexDecl kIndiciClienti[] = {{"IndiceClienti", "IdCliente", ixPrimary}};

// Only the first index is primary. The second has no options, because one customer may have
// several declarations and IdCliente then repeats: declarations 10 and 11 can both belong to
// customer 7.
constexpr IndexDecl kIndiciDichiarazioni[] = {
    {"IndiceDichiarazione", "IdDichiarazione", ixPrimary},
    {"IndiceClienteDichiarazione", "IdCliente", 0},
};

// Distributors, boilers and standards name an index field they lack: no index matches, so
// the row-order index stays current, as the main program has always had it.
constexpr TableDecl kImpresa{.fields = kTabellaImpresa, .persistent = true};
// SourceClienti is created before this table, but the table it serves, TabellaClienti, comes
// after. That order works because BuildModule resolves links only once every component exists.
constexpr TableDecl kModelli{
    .fields = kTabellaModelli, .master_source = "SourceClienti", .master_fields = "IdCliente"};
constexpr TableDecl kClienti{.fields = kTabellaClienti, .indexes = kIndiciClienti};
// Selects the customer index both by field and by name; the two must go on meaning the same index.
// The master link relies on it: with customer 7 current in TabellaClienti, the table shows the
// declarations whose IdCliente is 7.
constexpr TableDecl kDichiarazioni{.fields = kTabellaDichiarazioni,
                                   .indexes = kIndiciDichiarazioni,
                                   .index_field_names = "IdCliente",
                                   .index_name = "IndiceClienteDichiarazione",
                                   .master_source = "SourceClienti",
                                   .master_fields = "IdCliente",
                                   .auto_reposition = true};
constexpr TableDecl kDistributori{.fields = kTabellaDistributori,
                                  .index_field_names = "IdCliente",
                                  .index_name = "IndiceClienteDichiarazione",
                                  .auto_reposition = true};
constexpr TableDecl kCaldaie{.fields = kTabellaCaldaie,
                             .index_field_names = "IdCliente",
                             .index_name = "IndiceClienteDichiarazione",
                             .auto_reposition = true};
constexpr TableDecl kNorme{.fields = kTabellaNorme,
                           .index_field_names = "IdCliente",
                           .index_name = "IndiceClienteDichiarazione",
                           .auto_reposition = true};
// Gives fields only, so it has no index, no master and no persistence. DeclareTable still applies
// the settings shared by all tables.
constexpr TableDecl kArticoliInFattura{.fields = kTabellaArticoliInFattura};
constexpr TableDecl kArticoliMicroFatture{.fields = kTabellaArticoliMicroFatture};
constexpr TableDecl kClientiMicroFatture{.fields = kTabellaClientiMicroFatture};
constexpr TableDecl kClienteInFattura{.fields = kTabellaClienteInFattura};

using enum ComponentKind;

// Creation order, which is also the order in which the tables open.
constexpr ComponentDecl kComponenti[] = {
    {Table, "TabellaImpresa", &kImpresa},
    {DataSource, "SourceImpresa", nullptr, "TabellaImpresa"},
    {DataSource, "SourceClienti", nullptr, "TabellaClienti"},
    {BinaryFormat, "SaveFormat"},
    {Table, "TabellaModelli", &kModelli},
    {DataSource, "SourceModelli", nullptr, "TabellaModelli"},
    {Table, "TabellaClienti", &kClienti},
    {Table, "TabellaDichiarazioni", &kDichiarazioni},
    {DataSource, "SourceDichiarazioni", nullptr, "TabellaDichiarazioni"},
    {Table, "TabellaDistributori", &kDistributori},
    {Table, "TabellaCaldaie", &kCaldaie},
    {DataSource, "SourceCaldaie", nullptr, "TabellaCaldaie"},
    {DataSource, "SourceDistributori", nullptr, "TabellaDistributori"},
    {Table, "TabellaNorme", &kNorme},
    {DataSource, "SourceNorme", nullptr, "TabellaNorme"},
    {Table, "TabellaArticoliInFattura", &kArticoliInFattura},
    {Table, "TabellaArticoliMicroFatture", &kArticoliMicroFatture},
    {Table, "TabellaClientiMicroFatture", &kClientiMicroFatture},
    {DataSource, "SourceClientiMicroFatture", nullptr, "TabellaClientiMicroFatture"},
    {Table, "TabellaClienteInFattura", &kClienteInFattura},
};

// clang-format on

}  // namespace

// Each pointer is filled only after BuildModule returns, so nothing called during the build may
// use them. If the build or a lookup throws, the destructor below does not run, since the object
// was never completed.
TDcArchivi::TDcArchivi(TComponent* owner) : TComponent(owner) {
  SetName("DcArchivi");
  BuildModule(*this, kComponenti);
  // The lookups throw on a missing name, so a completed module has no null pointer among its
  // members. Data sources get no member and are reached by component name.
  TabellaImpresa = ModuleTable(*this, "TabellaImpresa");
  SaveFormat = ModuleFormat(*this, "SaveFormat");
  TabellaModelli = ModuleTable(*this, "TabellaModelli");
  TabellaClienti = ModuleTable(*this, "TabellaClienti");
  TabellaDichiarazioni = ModuleTable(*this, "TabellaDichiarazioni");
  TabellaDistributori = ModuleTable(*this, "TabellaDistributori");
  TabellaCaldaie = ModuleTable(*this, "TabellaCaldaie");
  TabellaNorme = ModuleTable(*this, "TabellaNorme");
  TabellaArticoliInFattura = ModuleTable(*this, "TabellaArticoliInFattura");
  TabellaArticoliMicroFatture = ModuleTable(*this, "TabellaArticoliMicroFatture");
  TabellaClientiMicroFatture = ModuleTable(*this, "TabellaClientiMicroFatture");
  TabellaClienteInFattura = ModuleTable(*this, "TabellaClienteInFattura");
}

TDcArchivi::~TDcArchivi() {
  MarkDestroying();
  // Destroys the components while this object is still a whole TDcArchivi, before the base
  // destructor starts. The public pointers are not reset and must not be used afterwards.
  DestroyComponents();
}

}  // namespace qp
