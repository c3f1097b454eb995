#include "migration/register/RegistrazioneDocumenti.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>

#include "backup/Installazione.h"
#include "migration/tables/Supporto.h"
#include "platform/CommaText.h"
#include "platform/Exceptions.h"
#include "platform/IniFile.h"
#include "platform/SysUtils.h"
#include "platform/Text.h"
#include "platform/WindowsNames.h"

namespace qp {

namespace {

constexpr const char* kDidascalia = "Registro documenti";

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Only dots and blanks: Windows drops trailing dots and blanks from a name, so such a name
// stands for the folder itself ("."), or for its parent when it holds two dots or more.
bool OnlyDotsAndBlanks(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c == '.' || c == ' '; });
}

bool IsParentStep(std::string_view component) {
  return !component.empty() && OnlyDotsAndBlanks(component) &&
         std::count(component.begin(), component.end(), '.') >= 2;
}

// The element numbers n, from 1 to `numero`, ascending and each once, for which the section
// holds a key "Tabella" + n (n in decimal without leading zeros, as the register writes it and
// as a lookup of "Tabella" + n finds it). Every other element reads an empty table name and
// gives no entry, so the reader visits only these: a count of 2147483647 costs what the keys
// written in the section cost, not two billion lookups.
std::vector<int32_t> ElementiConTabella(const TIniFile& ini, const std::string& sezione,
                                        int32_t numero) {
  constexpr std::string_view kPrefisso = "Tabella";
  constexpr size_t kCifreMassime = 10;  // "2147483647"
  std::vector<int32_t> elementi;
  for (const std::string& chiave : ini.ReadSection(sezione)) {
    if (chiave.size() <= kPrefisso.size() ||
        !SameText(std::string_view(chiave).substr(0, kPrefisso.size()), kPrefisso)) {
      continue;
    }
    const std::string_view cifre = std::string_view(chiave).substr(kPrefisso.size());
    if (cifre.front() == '0' || cifre.size() > kCifreMassime ||
        !std::all_of(cifre.begin(), cifre.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      continue;
    }
    int64_t n = 0;
    for (char c : cifre) n = n * 10 + (c - '0');
    if (n <= numero) elementi.push_back(static_cast<int32_t>(n));
  }
  std::sort(elementi.begin(), elementi.end());
  elementi.erase(std::unique(elementi.begin(), elementi.end()), elementi.end());
  return elementi;
}

}  // namespace

std::string MotivoFileTabellaRifiutato(std::string_view file) {
  if (file.empty()) return {};
  if (IsSeparator(file.front())) return "\xE8 un percorso assoluto";
  if (file.size() >= 2 && IsAsciiLetter(file[0]) && file[1] == ':') {
    return "indica un'unit\xE0 disco";
  }
  // Every component, so that "..\x" is named for what it does rather than for its separator.
  for (size_t start = 0; start <= file.size();) {
    size_t end = start;
    while (end < file.size() && !IsSeparator(file[end])) ++end;
    if (IsParentStep(file.substr(start, end - start))) return "risale alla cartella superiore";
    start = end + 1;
  }
  if (std::any_of(file.begin(), file.end(), IsSeparator)) {
    return "contiene un separatore di cartella";
  }
  // Wildcards would make one entry stand for many files; the rest cannot be in a file name
  // (":" would also reach a file's alternate data stream).
  constexpr std::string_view kNonAmmessi = "<>:\"|?*";
  if (std::any_of(file.begin(), file.end(), [&](char c) {
        return static_cast<unsigned char>(c) < ' ' || kNonAmmessi.find(c) != std::string_view::npos;
      })) {
    return "contiene caratteri non ammessi in un nome di file";
  }
  if (OnlyDotsAndBlanks(file)) return "non \xE8 un nome di file";
  // Windows drops them, so the name would stand for another file than the one it spells.
  if (file.back() == '.' || file.back() == ' ') return "termina con un punto o uno spazio";
  if (IsWindowsDeviceName(file)) return "\xE8 il nome di un dispositivo";
  return {};
}

bool TDocumenti::CaricaRegistro(const TApplication& applicazione,
                                const Path& cartella_installazione) {
  const TIniFile ini(PercorsoRegistroDocumenti(cartella_installazione));

  // A section name that repeats reads the first section of that name again, so it registers
  // that section's document once more. The repeat is registered from the copy already made:
  // its cost is that of the entries it registers, and a refused file name is reported once
  // rather than once per repeat.
  constexpr size_t kMaiRegistrata = SIZE_MAX;         // a count of 0 or less
  std::unordered_map<std::string, size_t> gia_lette;  // upper-cased name -> position in elenco_
  for (const std::string& sezione : ini.ReadSections()) {
    const auto [letta, prima_volta] =
        gia_lette.try_emplace(UpperCaseAscii(sezione), kMaiRegistrata);
    if (!prima_volta) {
      if (letta->second != kMaiRegistrata) {
        const TDocRegistrato& d = *elenco_[letta->second].Documento;
        Registra(d.Id, d.Descrizione, d.DescrizioneRidotta, d.CampiData, d.Categoria, d.Elementi);
      }
      continue;
    }

    const int32_t numero = StrToInt(ini.ReadString(sezione, "NumeroElementi", "0"));
    if (numero <= 0) continue;  // never registered, whatever else the section holds
    const std::string id = ini.ReadString(sezione, "Id", "");

    std::vector<TDocReg> elementi;
    for (const int32_t n : ElementiConTabella(ini, sezione, numero)) {
      const std::string s = std::to_string(n);
      const std::string nome_tabella = ini.ReadString(sezione, "Tabella" + s, "");
      if (nome_tabella.empty() || nome_tabella == "0") continue;

      TDocReg elemento;
      elemento.Nomi = {n, ini.ReadString(sezione, "Modulo" + s, ""), nome_tabella};
      elemento.Modulo = CercaComponente(elemento.Nomi.Modulo, &applicazione);
      for (const std::string& voce :
           SplitCommaText(ini.ReadString(sezione, "Similitudini" + s, ""))) {
        elemento.Similitudini.push_back(
            {TestoPrima(voce, ".", false),
             CercaComponente("Tabella" + TestoDopo(voce, "."), elemento.Modulo)});
      }
      elemento.Tabella = CercaComponente(nome_tabella, elemento.Modulo);
      elemento.Form = ini.ReadString(sezione, "Form" + s, "");
      elemento.FileTabella = ini.ReadString(sezione, "FileTabella" + s, "");

      // The file name comes from outside and decides which file the phases rewrite: one that
      // leaves the tables folder is not followed.
      if (const std::string motivo = MotivoFileTabellaRifiutato(elemento.FileTabella);
          !motivo.empty()) {
        elemento.Tabella = nullptr;
        applicazione.MessageBox(
            "Documento '" + id + "', elemento " + s + ": il file '" + elemento.FileTabella +
                "' non si trova nella cartella Tabelle e viene ignorato (" + motivo + ").",
            kDidascalia);
      }
      elementi.push_back(std::move(elemento));
    }
    letta->second = elenco_.size();
    Registra(id, ini.ReadString(sezione, "Descrizione", ""),
             ini.ReadString(sezione, "DescrizioneRidotta", ""),
             ini.ReadString(sezione, "CampiData", ""), ini.ReadString(sezione, "Categoria", ""),
             elementi);
  }
  return true;
}

bool TDocumenti::Registra(const std::string& id, const std::string& descrizione,
                          const std::string& descrizione_ridotta, const std::string& campi_data,
                          const std::string& categoria, const std::vector<TDocReg>& elementi) {
  auto documento =
      std::make_unique<TDocRegistrato>(id, descrizione, descrizione_ridotta, campi_data, categoria);
  for (const TDocReg& e : elementi) {
    documento->AggiungiElemento(e.Form, e.Modulo, e.Tabella, e.FileTabella, e.Similitudini, e.Nomi);
  }
  primo_con_id_.try_emplace(UpperCaseAscii(id), elenco_.size());
  elenco_.push_back(TVoce{id, std::move(documento)});
  return true;
}

std::vector<std::string> TDocumenti::ElencoDocumenti() const {
  std::vector<std::string> ids;
  ids.reserve(elenco_.size());
  for (const TVoce& voce : elenco_) ids.push_back(voce.Id);
  return ids;
}

const std::vector<TDocReg>& TDocumenti::ElementiDocumento(std::string_view id) const {
  if (const auto it = primo_con_id_.find(UpperCaseAscii(id)); it != primo_con_id_.end()) {
    return elenco_[it->second].Documento->Elementi;
  }
  static const std::vector<TDocReg> kNessuno;
  return kNessuno;
}

std::vector<TDocumenti::TFileDiTabella> TDocumenti::FilePerTabella() const {
  std::vector<TFileDiTabella> legami;
  std::unordered_map<const TComponent*, size_t> posizione;  // table -> its binding in legami
  std::vector<std::unordered_set<std::string>> file_visti;  // per binding, upper-cased names
  for (const TVoce& voce : elenco_) {
    for (const TDocReg& e : voce.Documento->Elementi) {
      if (e.Tabella == nullptr || e.FileTabella.empty()) continue;
      const auto [it, nuova] = posizione.try_emplace(e.Tabella, legami.size());
      if (nuova) {
        legami.push_back(TFileDiTabella{e.Tabella, {}});
        file_visti.emplace_back();
      }
      if (file_visti[it->second].insert(UpperCaseAscii(e.FileTabella)).second) {
        legami[it->second].File.push_back(e.FileTabella);
      }
    }
  }
  return legami;
}

std::vector<TDocumenti::TTabelleDiFile> TDocumenti::TabellePerFile() const {
  std::vector<TTabelleDiFile> legami;
  std::unordered_map<std::string, size_t> posizione;  // upper-cased name -> its binding
  std::vector<std::unordered_set<const TComponent*>> tabelle_viste;
  for (const TVoce& voce : elenco_) {
    for (const TDocReg& e : voce.Documento->Elementi) {
      if (e.Tabella == nullptr || e.FileTabella.empty()) continue;
      const auto [it, nuovo] = posizione.try_emplace(UpperCaseAscii(e.FileTabella), legami.size());
      if (nuovo) {
        legami.push_back(TTabelleDiFile{e.FileTabella, {}});
        tabelle_viste.emplace_back();
      }
      if (tabelle_viste[it->second].insert(e.Tabella).second) {
        legami[it->second].Tabelle.push_back(e.Tabella);
      }
    }
  }
  return legami;
}

}  // namespace qp
