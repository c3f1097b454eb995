// What the dialog "Convertitore Tarvelonica" says and how it is laid out, whichever toolkit
// draws it (Qt on Linux, Win32 on Windows): its caption, the captions of its controls, the
// explanatory text of HintBox1 (Windows-1252 text) and where each control sits.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qp {

inline constexpr char kCaptionFormConversione[] = "Convertitore Tarvelonica";
inline constexpr char kCaptionLabel2[] = "Percorso backup";
inline constexpr char kCaptionBtnAnnulla[] = "Chiudi";
inline constexpr char kCaptionBtnConverti[] = "Converti";

// The explanatory text, one source line per item, with its markup.
const std::vector<std::string>& RigheSuggerimentoConversione();

// The client area at 96 dpi.
inline constexpr int kLarghezzaClient = 332;
inline constexpr int kAltezzaClient = 274;

// Where each control sits in its parent at 96 dpi (x, y, width, height). Label2 takes the size
// of its caption at (kXLabel2, kYLabel2); the browse button sits at the right end inside
// EditBackup. BarraAvanzamento, the progress of a run, is seen only during one: a thin bar in
// the spacer strip Panel6, above the status line, so that showing it moves nothing.
struct TPosizioneControllo {
  const char* nome;
  int x, y, larghezza, altezza;
};
inline constexpr TPosizioneControllo kPosizioniControlli[] = {
    {"Panel3", 0, 0, 332, 163},       {"Panel4", 2, 2, 328, 159},
    {"HintBox1", 4, 4, 320, 151},     {"Panel5", 0, 163, 332, 43},
    {"EditBackup", 112, 10, 210, 21}, {"Panel1", 0, 206, 332, 33},
    {"Panel6", 2, 2, 328, 6},         {"LblStatus", 2, 8, 328, 23},
    {"Panel2", 0, 239, 332, 35},      {"BtnConverti", 241, 3, 90, 31},
    {"BtnAnnulla", 147, 3, 90, 31},   {"BarraAvanzamento", 2, 1, 324, 4},
};
inline constexpr int kXLabel2 = 6;
inline constexpr int kYLabel2 = 13;

// The place of control `nome`. REQUIRES: `nome` is one of kPosizioniControlli.
inline const TPosizioneControllo& PosizioneControllo(std::string_view nome) {
  for (const TPosizioneControllo& posizione : kPosizioniControlli) {
    if (nome == posizione.nome) return posizione;
  }
  throw std::logic_error("no place for control " + std::string(nome));
}

}  // namespace qp
