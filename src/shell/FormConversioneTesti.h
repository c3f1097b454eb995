// What the dialog "Convertitore Tarvelonica" says, whichever toolkit draws it (Qt on Linux,
// Win32 on Windows): its caption, the captions of its controls and the explanatory text of
// HintBox1. Windows-1252 text.
#pragma once

#include <string>
#include <vector>

namespace qp {

inline constexpr char kCaptionFormConversione[] = "Convertitore Tarvelonica";
inline constexpr char kCaptionLabel2[] = "Percorso backup";
inline constexpr char kCaptionBtnAnnulla[] = "Chiudi";
inline constexpr char kCaptionBtnConverti[] = "Converti";

// The explanatory text, one source line per item, with its markup.
const std::vector<std::string>& RigheSuggerimentoConversione();

}  // namespace qp
