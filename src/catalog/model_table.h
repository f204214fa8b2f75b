#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace vesk {

// Instrument model name to the model code the instrument reports, ordered
// by byte-wise comparison of the names.
using ModelCodeMap = std::map<std::string, uint16_t>;

// The 14 models this updater knows.
ModelCodeMap BuildModelTable();

// The code of a model name, or 0 when the name is no model. Never adds a row.
uint16_t ModelCodeOf(const ModelCodeMap& table, const std::string& name);

// The name of the first model, in name order, that reports `code`; empty
// when no model of the table does.
std::string ModelNameOf(const ModelCodeMap& table, uint16_t code);

// The model an operator names: a model name of the table exactly (case
// included), or the decimal text of one of its codes (no sign, no leading
// zeros: "54", never "054" or "+54"). Nothing for any other answer.
std::optional<uint16_t> ModelCodeOfAnswer(const ModelCodeMap& table, const std::string& answer);

}  // namespace vesk
