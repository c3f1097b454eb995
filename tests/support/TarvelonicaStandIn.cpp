// Stands in for a running Tarvelonica: a program that does nothing but run, for as many seconds
// as its one argument says (a minute without one), so that Windows holds its executable as it
// holds any running program's. Tests copy it as "Tarvelonica.exe" into an installation.
#include <chrono>
#include <cstdlib>
#include <thread>

int main(int argc, char** argv) {
  const int secondi = argc > 1 ? std::atoi(argv[1]) : 60;
  std::this_thread::sleep_for(std::chrono::seconds(secondi));
  return 0;
}
