#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace vesk::test {

// Checks a JSON document against a JSON Schema, for the keywords the run
// report's schema uses: type (one or a list), enum, const, properties,
// required, additionalProperties (false), items, $ref into "#/$defs/...",
// oneOf, pattern (ECMAScript), minimum and maximum. Any other keyword is an
// error of the schema, so that the schema cannot say more than is checked.
// Returns one line per violation, with the JSON pointer where it is.
std::vector<std::string> SchemaViolations(const nlohmann::json& schema,
                                          const nlohmann::json& document);

}  // namespace vesk::test
