/*
 * Holds the fixed table from model name to model code, with lookups in both directions and a
 * reader for an operator's answer.
 */
#include "catalog/model_table.h"

namespace vesk {

ModelCodeMap BuildModelTable() {
  // No two rows share a code, and none uses 0, the value ModelCodeOf returns for "no model".
  return {
      {"K15_R2", 12}, {"K15_R3", 13}, {"K250_R2", 22}, {"K250_R3", 23},   {"K250_R4", 24},
      {"W70_R4", 53}, {"T70_R4", 54}, {"W55_R4", 55},  {"T90_R5", 56},    {"T70_R5", 57},
      {"W70_R5", 58}, {"W55_R5", 59}, {"W500_R1", 91}, {"W500_R2V2", 94},
  };
}

uint16_t ModelCodeOf(const ModelCodeMap& table, const std::string& name) {
  auto row = table.find(name);
  return row == table.end() ? 0 : row->second;
}

std::string ModelNameOf(const ModelCodeMap& table, uint16_t code) {
  // A linear scan in name order; the first row with the code wins.
  for (const auto& [name, rowCode] : table) {
    if (rowCode == code) return name;
  }
  return "";
}

std::optional<uint16_t> ModelCodeOfAnswer(const ModelCodeMap& table, const std::string& answer) {
  // A name match is tried first; failing that, the answer must equal a code's std::to_string text
  // exactly.
  if (auto row = table.find(answer); row != table.end()) return row->second;
  for (const auto& [name, code] : table) {
    if (answer == std::to_string(code)) return code;
  }
  return std::nullopt;
}

}  // namespace vesk
