#include "update/expected_instrument.h"

#include <ostream>
#include <string>

#include "catalog/model_table.h"

namespace vesk {

namespace {

// "T70_R4 UID abcdef0123", or the bare model code for a model this updater
// does not know; the UID in the form the run printed it.
void PrintInstrument(std::ostream& out, const DeviceInfo& info) {
  const std::string name = ModelNameOf(BuildModelTable(), info.ModelCode);
  if (name.empty()) {
    out << "model " << info.ModelCode;
  } else {
    out << name;
  }
  out << " UID " << std::hex << info.Uid << std::dec;
}

}  // namespace

bool IsExpectedInstrument(std::ostream& out, const ExpectedInstrument& expected,
                          const DeviceInfo& found) {
  if (!expected.Identity) return true;
  const DeviceInfo& identified = *expected.Identity;
  if (found.Uid == identified.Uid && found.ModelCode == identified.ModelCode) return true;
  out << "Another instrument answers on this link: ";
  PrintInstrument(out, found);
  out << " instead of the identified ";
  PrintInstrument(out, identified);
  out << "; nothing is written to it" << std::endl;
  return false;
}

}  // namespace vesk
