/*
 * After the components, reads the instrument's identity again through a fresh link and compares
 * the versions it reports with the versions the plan wrote. ReadIdentityAgain retries the open and
 * read with pauses and rejects an answer from a different instrument. VerifyWrittenFirmware fills
 * the report's ReadBack, IdentityAfter and VerificationResult and each attempted component's
 * Confirmed and ReportedVersion. It also gives the history the versions it read, and prints a line
 * per component under --verify.
 */
#include "app/run_verification.h"

#include <ostream>

#include "bus/instructions.h"
#include "catalog/firmware_version.h"
#include "update/procedure_link.h"

namespace vesk {

namespace {

// The instrument may still be starting its new firmware when the last
// procedure ends: the identity is read up to three times, this far apart.
constexpr int kReadAttempts = 3;
// Worst case is three opens and reads, each waiting up to 2000 ms for a reply, with two 2000 ms
// pauses between them.
constexpr std::chrono::milliseconds kBetweenReads{2000};
constexpr uint32_t kReadBackReplyTimeoutMs = 2000;

// The identity through a fresh link; nothing when it cannot be read or
// another instrument answers in the identified one's place.
std::optional<DeviceInfo> ReadIdentityAgain(Program& program) {
  const RunReport& report = program.Report;
  const ExpectedInstrument instrument{program.ProgramBus.Interface, program.State.DeviceIndex,
                                      report.Identity};
  for (int attempt = 1; attempt <= kReadAttempts; ++attempt) {
    if (attempt > 1) program.Host.Pause(kBetweenReads);
    Bus bus(program.Host);
    bus.ReplyTimeoutMs = kReadBackReplyTimeoutMs;
    if (OpenProcedureBus(bus, instrument) != kResultOk) continue;
    DeviceInfo info;
    const ResultCode read = ReadDeviceInfo(bus, info);
    (void)CloseBus(bus);  // the identity is read; only the read's result counts
    // A failed open or read uses up one attempt; after the third, the result is none.
    if (read != kResultOk) continue;
    // Only the UID and model code decide whether the same instrument answered. A different one
    // ends the read-back at once, without the remaining attempts. With no identity from the start
    // of the run, any answer is accepted.
    if (report.Identity &&
        (info.Uid != report.Identity->Uid || info.ModelCode != report.Identity->ModelCode)) {
      return std::nullopt;
    }
    return info;
  }
  return std::nullopt;
}

}  // namespace

ResultCode VerifyWrittenFirmware(Program& program) {
  RunReport& report = program.Report;
  // With nothing attempted or no plan, ReadBack stays false and the result is 0.
  if (report.Components.empty() || !report.Plan) return kResultOk;
  report.ReadBack = true;
  report.IdentityAfter = ReadIdentityAgain(program);
  if (report.IdentityAfter) {
    program.History.VersionsAfter(report.IdentityAfter->McuVersion,
                                  report.IdentityAfter->FpgaVersion);
  }

  std::ostream& out = program.Host.Out();
  bool printed = false;
  ResultCode result = kResultOk;
  for (ComponentRecord& record : report.Components) {
    // Failed attempts and GNSS records keep Confirmed empty, so the report can tell "not compared"
    // from "not confirmed".
    if (record.Result != kResultOk || record.Component == UpdateComponent::GNSS) continue;
    const bool mcu = record.Component == UpdateComponent::MCU;
    const uint32_t written = mcu ? report.Plan->NewMcuVersion : report.Plan->NewFpgaVersion;
    // Starts false, so an unreadable identity leaves it false with ReportedVersion empty, which
    // selects the "cannot be read" sentence below.
    record.Confirmed = false;
    if (report.IdentityAfter) {
      record.ReportedVersion =
          mcu ? report.IdentityAfter->McuVersion : report.IdentityAfter->FpgaVersion;
      record.Confirmed = *record.ReportedVersion == written;
    }
    // The verdict is reached without --verify too, so --report alone still records it and still
    // gets -10032.
    if (!*record.Confirmed) result = kResultNotConfirmed;
    if (!program.Options.Verify) continue;
    out << DisplayName(record.Component) << " firmware ";
    if (*record.Confirmed) {
      out << FormatVersion(FirmwareVersion::FromPacked(written)) << " verified" << std::endl;
    } else if (record.ReportedVersion) {
      out << "written, but the instrument reports "
          << FormatVersion(FirmwareVersion::FromPacked(*record.ReportedVersion)) << std::endl;
    } else {
      out << "written, but the instrument's version cannot be read" << std::endl;
    }
    printed = true;
  }
  // A blank line closes the block only when at least one line was printed.
  if (printed) out << std::endl;
  report.VerificationResult = result;
  return result;
}

}  // namespace vesk
