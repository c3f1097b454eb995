/*
 * Builds and recognises the names and comments that mark an archive as a backup of this program
 * and an entry as taken from a given installation. The functions must agree in pairs: what
 * NomeArchivioBackup writes, NumeroArchivioBackup parses, and what CommentoOrigine writes,
 * StessaOrigine and TestoOrigine take apart by the same prefix. The others choose the files stored
 * without compression and measure a file's size and CRC. No state is kept between calls.
 */
#include "backup/NomiBackup.h"

#include <algorithm>

#include "backup/SorgentiZip.h"
#include "platform/Text.h"
#include "platform/WindowsNames.h"

namespace qp {

// The build names the program's version too (the project's VERSION); the two must not drift.
static_assert(std::string_view(kVersioneProgramma) == QUENIPOR_VERSIONE_PROGETTO);

using archivio::Crc;

namespace {

constexpr char kPrefissoCommento[] = "Quenipor_";
constexpr char kPrefissoOrigine[] = "Installazione: ";
// Suffixes of files that are already compressed: stored as they are.
constexpr const char* kSuffissiMemorizzati[] = {"gif", "png", "z",   "zip", "zoo", "arc",
                                                "lzh", "arj", "taz", "tgz", "lha"};
constexpr std::string_view kRadiceNome = kRadiceArchivioBackup;
constexpr std::string_view kSuffissoNome = kSuffissoArchivioBackup;

}  // namespace

std::string CommentoBackup(const std::string& titolo) { return titolo + "_" + kVersioneProgramma; }

bool CommentoDiBackup(std::string_view commento) {
  // sizeof counts the terminating zero, hence the - 1: nine characters are compared. A shorter
  // comment gives a shorter substr and so no match, with nothing thrown.
  return commento.substr(0, sizeof(kPrefissoCommento) - 1) == kPrefissoCommento;
}

std::string NomeArchivioBackup(int numero) {
  if (numero <= 1) return kNomeArchivioBackup;
  return std::string(kRadiceNome) + " (" + std::to_string(numero) + ")" +
         std::string(kSuffissoNome);
}

int NumeroArchivioBackup(std::string_view nome) {
  if (SameText(nome, kNomeArchivioBackup)) return 1;
  // kRadiceNome + " (" + digits + ")" + kSuffissoNome
  const std::string_view apertura = " (";
  // The characters that are not digits; the 1 is the closing parenthesis. "TarvelonicaBackup1.1.0
  // (2).qbz" has 30 characters, 29 of them fixed, which leaves one digit. The size test below
  // guarantees at least one, so cifre.front() has something to read.
  const size_t fisso = kRadiceNome.size() + apertura.size() + 1 + kSuffissoNome.size();
  if (nome.size() <= fisso || !SameText(nome.substr(0, kRadiceNome.size()), kRadiceNome) ||
      nome.substr(kRadiceNome.size(), apertura.size()) != apertura ||
      !SameText(nome.substr(nome.size() - kSuffissoNome.size()), kSuffissoNome) ||
      nome[nome.size() - kSuffissoNome.size() - 1] != ')') {
    return 0;
  }
  const std::string_view cifre =
      nome.substr(kRadiceNome.size() + apertura.size(), nome.size() - fisso);
  // At most six digits keep std::stoi in range. A leading zero is refused because
  // NomeArchivioBackup writes none: "(02)" must not pass for 2.
  if (cifre.size() > 6 || cifre.front() == '0' ||
      !std::all_of(cifre.begin(), cifre.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return 0;
  }
  const int numero = std::stoi(std::string(cifre));
  // "(1)" gives 0 too: number 1 is the name without parentheses.
  return numero >= 2 ? numero : 0;
}

std::string CommentoOrigine(const Path& cartella_canonica) {
  return kPrefissoOrigine + Utf8FromPath(cartella_canonica);
}

std::string TestoOrigine(std::string_view commento) {
  const std::string_view prefisso = kPrefissoOrigine;
  if (commento.substr(0, prefisso.size()) != prefisso || commento.size() == prefisso.size()) {
    return {};
  }
  return Utf8ToCp1252(commento.substr(prefisso.size()));
}

bool StessaOrigine(FileSystem& fs, std::string_view commento, const Path& cartella_canonica) {
  const std::string_view prefisso = kPrefissoOrigine;
  if (commento.substr(0, prefisso.size()) != prefisso || commento.size() == prefisso.size()) {
    return false;
  }
  const Path nominata = PathFromUtf8(commento.substr(prefisso.size()));
  if (nominata == cartella_canonica) return true;
  // Not the same text: the same folder by another way (a link, another letter case), or an
  // entry of the previous release, which wrote the path as it was given.
  return fs.Canonical(nominata) == cartella_canonica;
}

bool DaMemorizzare(std::string_view nome) {
  const size_t slash = nome.rfind('/');
  const size_t dot = nome.rfind('.');
  // The dot must belong to the last component: in "foto.zip/elenco" it is at 4 and the slash at 8,
  // so there is no suffix.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return false;
  }
  const std::string_view suffisso = nome.substr(dot + 1);
  return std::any_of(std::begin(kSuffissiMemorizzati), std::end(kSuffissiMemorizzati),
                     [&](const char* s) { return SameText(suffisso, s); });
}

bool ImprontaFile(FileSystem& fs, const Path& file, TImprontaBackup& impronta) {
  const auto handle = fs.Open(file, FileMode::OpenRead);
  if (!handle) return false;
  std::vector<char> buffer(1 << 16);
  uint32_t crc = 0;
  uint64_t size = 0;
  for (;;) {
    const int64_t n = handle->Read(buffer.data(), static_cast<int64_t>(buffer.size()));
    if (n < 0) return false;
    if (n == 0) break;
    crc = Crc(crc, buffer.data(), static_cast<size_t>(n));
    size += static_cast<uint64_t>(n);
  }
  // Set once the whole file has been read, so a failure leaves the caller's value as it was. An
  // empty file gives size 0 and CRC 0.
  impronta = {size, crc};
  return true;
}

}  // namespace qp
