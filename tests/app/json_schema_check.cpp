/*
 * Validates a JSON document against a JSON Schema and collects one message per violation instead
 * of stopping at the first. SchemaViolations builds a Checker that holds a reference to the schema
 * root, which it needs to resolve $ref, and calls Check on the whole document with an empty path.
 * Check recurses into object members and array elements, extending the path as it goes, and
 * appends each failure to the Checker's violations_.
 */
#include "json_schema_check.h"

#include <regex.h>

#include <set>

namespace vesk::test {

namespace {

using nlohmann::json;

// The schema's patterns are POSIX extended expressions (anchors, classes,
// counted repeats), which libc's matcher takes as they are.
bool MatchesPattern(const std::string& text, const std::string& pattern) {
  // REG_NOSUB is used because only match or no match is needed. A pattern that fails to compile
  // counts as no match. regexec searches anywhere in the text, so a pattern must use ^ and $ to
  // match the whole string.
  regex_t compiled;
  if (regcomp(&compiled, pattern.c_str(), REG_EXTENDED | REG_NOSUB) != 0) return false;
  const bool found = regexec(&compiled, text.c_str(), 0, nullptr, 0) == 0;
  regfree(&compiled);
  return found;
}

// "number" also accepts integers. Any unknown type name matches nothing, so it is reported as a
// type violation.
bool HasType(const json& value, const std::string& type) {
  if (type == "object") return value.is_object();
  if (type == "array") return value.is_array();
  if (type == "string") return value.is_string();
  if (type == "integer") return value.is_number_integer();
  if (type == "number") return value.is_number();
  if (type == "boolean") return value.is_boolean();
  if (type == "null") return value.is_null();
  return false;
}

class Checker {
 public:
  explicit Checker(const json& root) : root_(root) {}

  // where is the JSON pointer to value so far, for example "/steps/2/name". Each keyword is
  // checked on its own, so one value can add several violations.
  void Check(const json& schema, const json& value, const std::string& where) {
    static const std::set<std::string> kKnown = {"$schema",
                                                 "$id",
                                                 "$defs",
                                                 "title",
                                                 "description",
                                                 "type",
                                                 "enum",
                                                 "const",
                                                 "properties",
                                                 "required",
                                                 "additionalProperties",
                                                 "items",
                                                 "$ref",
                                                 "oneOf",
                                                 "pattern",
                                                 "minimum",
                                                 "maximum"};
    // Only schemas the document actually reaches are inspected. An unknown keyword under a
    // property that no value has is never reported.
    for (const auto& [keyword, unused] : schema.items()) {
      if (kKnown.count(keyword) == 0) Fail(where, "schema keyword not checked: " + keyword);
    }
    if (schema.contains("$ref")) {
      // Dropping the leading '#' turns "#/$defs/step" into the pointer "/$defs/step" within the
      // root. The referenced schema is checked in addition to any sibling keywords.
      const std::string ref = schema["$ref"];
      Check(root_.at(json::json_pointer(ref.substr(1))), value, where);
    }
    if (schema.contains("type")) {
      const json& type = schema["type"];
      bool matches = false;
      if (type.is_string()) matches = HasType(value, type);
      // A type list matches when any name in it matches. For a single type name the loop runs over
      // an empty array.
      for (const json& one : type.is_array() ? type : json::array()) {
        matches = matches || HasType(value, one);
      }
      if (!matches) Fail(where, "is " + value.dump() + ", not of type " + type.dump());
    }
    if (schema.contains("enum")) {
      bool listed = false;
      for (const json& one : schema["enum"]) listed = listed || one == value;
      if (!listed) Fail(where, value.dump() + " is not one of " + schema["enum"].dump());
    }
    if (schema.contains("const") && schema["const"] != value) {
      Fail(where, value.dump() + " is not " + schema["const"].dump());
    }
    if (schema.contains("oneOf")) {
      int matching = 0;
      for (const json& one : schema["oneOf"]) {
        // Each branch gets its own Checker, so its failures only decide whether that branch
        // matched. An unknown keyword inside a branch also makes that branch fail.
        Checker alone(root_);
        alone.Check(one, value, where);
        if (alone.violations_.empty()) ++matching;
      }
      if (matching != 1)
        Fail(where,
             value.dump() + " matches " + std::to_string(matching) + " of oneOf, not exactly one");
    }
    if (value.is_string() && schema.contains("pattern")) {
      const std::string pattern = schema["pattern"];
      if (!MatchesPattern(value.get<std::string>(), pattern)) {
        Fail(where, value.dump() + " does not match " + pattern);
      }
    }
    // Both bounds are inclusive and apply only to numbers.
    if (value.is_number() && schema.contains("minimum") && value < schema["minimum"]) {
      Fail(where, value.dump() + " is below " + schema["minimum"].dump());
    }
    if (value.is_number() && schema.contains("maximum") && value > schema["maximum"]) {
      Fail(where, value.dump() + " is above " + schema["maximum"].dump());
    }
    if (value.is_object()) CheckObject(schema, value, where);
    if (value.is_array() && schema.contains("items")) {
      for (size_t i = 0; i < value.size(); ++i) {
        Check(schema["items"], value[i], where + "/" + std::to_string(i));
      }
    }
  }

  // Public so that oneOf can read a branch's result and SchemaViolations can return the list.
  std::vector<std::string> violations_;

 private:
  void CheckObject(const json& schema, const json& value, const std::string& where) {
    for (const json& name : schema.value("required", json::array())) {
      if (!value.contains(name.get<std::string>())) {
        Fail(where, "lacks " + name.get<std::string>());
      }
    }
    // A member not listed in properties is rejected only when additionalProperties is literally
    // false. Otherwise it passes without any check.
    const json properties = schema.value("properties", json::object());
    for (const auto& [name, member] : value.items()) {
      if (properties.contains(name)) {
        Check(properties[name], member, where + "/" + name);
      } else if (schema.contains("additionalProperties") &&
                 schema["additionalProperties"] == false) {
        Fail(where, "has " + name + ", which the schema does not describe");
      }
    }
  }

  void Fail(const std::string& where, const std::string& what) {
    // Failures at the document root get "/" as their path.
    violations_.push_back((where.empty() ? "/" : where) + ": " + what);
  }

  const json& root_;
};

}  // namespace

std::vector<std::string> SchemaViolations(const nlohmann::json& schema,
                                          const nlohmann::json& document) {
  Checker checker(schema);
  checker.Check(schema, document, "");
  return checker.violations_;
}

}  // namespace vesk::test
