#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "catalog/update_plan.h"
#include "common/platform.h"
#include "common/result_code.h"
#include "update/expected_instrument.h"
#include "update/firmware_file.h"
#include "update/update_component.h"

namespace vesk {

// Runs one component's procedure. The program's dispatcher calls the MCU,
// FPGA or GNSS procedure for the instrument the run identified; tests hand
// in their own.
class ComponentDispatcher {
 public:
  using Procedure = std::function<ResultCode(UpdateComponent, const std::string& path)>;

  ComponentDispatcher(Platform& host, const ExpectedInstrument& instrument);
  ComponentDispatcher(Platform& host, Procedure procedure);
  // A bare 0 would make an empty procedure; the instrument must be named.
  ComponentDispatcher(Platform& host, std::nullptr_t) = delete;

  Platform& Host() const { return host_; }
  ResultCode Dispatch(UpdateComponent component, const std::string& path) const;

 private:
  Platform& host_;
  Procedure procedure_;
};

// The real MCU, FPGA and GNSS procedures for `instrument`; `notice` hears of
// every image file they read, and `check` may refuse one before anything of
// it is sent.
ComponentDispatcher::Procedure ProgramProcedures(Platform& host,
                                                 const ExpectedInstrument& instrument,
                                                 ImageReadNotice notice = {},
                                                 ContentCheck check = {});

// One component with its retries and outcome lines: MCU and GNSS up to three
// attempts, FPGA one; the refusals -301 (and -302 for MCU), a write the
// operator aborted (-25) and a file data/SHA256SUMS refused (-10033) end at
// once.
// Returns 0, the refusal code, or the component's failure code.
ResultCode RunComponentUpdate(const ComponentDispatcher& dispatcher, UpdateComponent component,
                              const std::string& path);

// The whole ordered run after the operator confirmed: GNSS ahead of MCU when
// the new MCU image predates the receiver protocol the installed MCU speaks,
// then MCU, GNSS (only after a good MCU), FPGA. Returns the planning result
// when nothing failed, else the code naming the failed components.
ResultCode RunComponentSequence(const UpdatePlan& plan, ResultCode planResult,
                                uint32_t installedMcuVersion,
                                const ComponentDispatcher& dispatcher);

}  // namespace vesk
