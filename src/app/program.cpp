#include "app/program.h"

namespace vesk {

ComponentDispatcher ProgramDispatcher(Program& program, const ExpectedInstrument& instrument) {
  // The history hashes the bytes each procedure read and sent, never the
  // file as it may have become since.
  ComponentDispatcher::Procedure run = ProgramProcedures(
      program.Host, instrument,
      [&program](const std::string& path, const std::vector<uint8_t>& bytes) {
        program.History.ImageRead(path, bytes);
      });
  return ComponentDispatcher(
      program.Host, [&program, run](UpdateComponent component, const std::string& path) {
        ResultCode result = run(component, path);
        program.History.Attempted(DisplayName(component), path, result);
        return result;
      });
}

}  // namespace vesk
