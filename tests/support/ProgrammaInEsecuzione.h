// Windows only: the stand-in program (TarvelonicaStandIn.cpp) copied to a path of the test's
// choice and started from there, so that Windows holds that file as a running program's. The
// test target defines QUENIPOR_STAND_IN as the stand-in's path.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

#include "platform/WindowsApi.h"

namespace qp::test {

class ProgrammaInEsecuzione {
 public:
  // Copies the stand-in to `eseguibile` (replacing what is there) and starts it; it would run
  // two minutes on its own.
  explicit ProgrammaInEsecuzione(const std::filesystem::path& eseguibile) {
    std::filesystem::copy_file(QUENIPOR_STAND_IN, eseguibile,
                               std::filesystem::copy_options::overwrite_existing);
    std::wstring riga = L"\"" + eseguibile.wstring() + L"\" 120";
    STARTUPINFOW avvio{};
    avvio.cb = sizeof(avvio);
    if (!CreateProcessW(eseguibile.c_str(), riga.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &avvio, &processo_)) {
      throw std::runtime_error("the stand-in did not start: error " +
                               std::to_string(GetLastError()));
    }
    CloseHandle(processo_.hThread);
  }
  ~ProgrammaInEsecuzione() { Termina(); }
  ProgrammaInEsecuzione(const ProgrammaInEsecuzione&) = delete;
  ProgrammaInEsecuzione& operator=(const ProgrammaInEsecuzione&) = delete;

  // Ends the program and waits until it is gone.
  void Termina() {
    if (processo_.hProcess == nullptr) return;
    TerminateProcess(processo_.hProcess, 1);
    WaitForSingleObject(processo_.hProcess, INFINITE);
    CloseHandle(processo_.hProcess);
    processo_.hProcess = nullptr;
  }

 private:
  PROCESS_INFORMATION processo_{};
};

}  // namespace qp::test
