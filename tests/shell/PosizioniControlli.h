// Where the dialog lays out each control in its parent at 96 dpi: the same on every platform,
// so the Qt and the Win32 dialog tests check one table.
#pragma once

namespace qp::test {

struct TPosizioneAttesa {
  const char* nome;
  const char* genitore;
  int x, y, larghezza, altezza;
};

inline constexpr TPosizioneAttesa kPosizioniAttese[] = {
    {"Panel3", "FormConversione", 0, 0, 332, 163},
    {"Panel4", "Panel3", 2, 2, 328, 159},
    {"HintBox1", "Panel4", 4, 4, 320, 151},
    {"Panel5", "FormConversione", 0, 163, 332, 43},
    {"EditBackup", "Panel5", 112, 10, 210, 21},
    {"Panel1", "FormConversione", 0, 206, 332, 33},
    {"Panel6", "Panel1", 2, 2, 328, 6},
    {"LblStatus", "Panel1", 2, 8, 328, 23},
    {"Panel2", "FormConversione", 0, 239, 332, 35},
    {"BtnAnnulla", "Panel2", 147, 3, 90, 31},
    {"BtnConverti", "Panel2", 241, 3, 90, 31},
};

}  // namespace qp::test
