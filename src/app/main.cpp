#include <exception>
#include <iostream>

#include "app/console_signals.h"
#include "app/program_entry.h"
#include "app/run_history.h"
#include "common/system_platform.h"

namespace {

// Exit status when something the program did not foresee ended it.
constexpr int kUnforeseenFailureStatus = 1;

// The last resort for an exception that escapes a thread: one line, then a
// failure status, never an abort with a core dump.
[[noreturn]] void EndOnUnforeseenError() {
  std::cout.flush();
  std::cerr << "\nvesk-updater: unexpected internal error; the update was not completed"
            << std::endl;
  std::_Exit(kUnforeseenFailureStatus);
}

}  // namespace

int main(int argc, char** argv) {
  vesk::InstallConsoleSignals();
  std::set_terminate(EndOnUnforeseenError);
  try {
    static vesk::SystemPlatform platform;
    static vesk::Program program(platform);  // the program's link lives until exit
    program.HistoryFile = vesk::DefaultHistoryPath();
    return vesk::RunProgram(program, argc, argv) & 0xFF;
  } catch (const std::exception& error) {
    std::cout.flush();
    std::cerr << "\nvesk-updater: unexpected error: " << error.what()
              << "; the update was not completed" << std::endl;
  } catch (...) {
    std::cout.flush();
    std::cerr << "\nvesk-updater: unexpected error; the update was not completed" << std::endl;
  }
  return kUnforeseenFailureStatus;
}
