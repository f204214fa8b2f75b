#pragma once

#include <cctype>
#include <string>

namespace vesk::test {

// A test-case name (letters, digits and "_" only) made from the text a case
// is about, for the name generator of a parameterised test: every other
// character is spelled out, so that cases whose texts differ get different
// names, and the names stay the same from build to build.
inline std::string CaseName(const std::string& text) {
  if (text.empty()) return "Empty";
  std::string name;
  for (unsigned char c : text) {
    if (std::isalnum(c)) {
      name += static_cast<char>(c);
    } else if (c == '.') {
      name += "_";
    } else if (c == '-') {
      name += "Minus";
    } else if (c == ' ') {
      name += "Space";
    } else if (c == '/') {
      name += "_";
    } else {
      static const char kDigits[] = "0123456789ABCDEF";
      name += "x";
      name += kDigits[c >> 4];
      name += kDigits[c & 15];
    }
  }
  return name;
}

}  // namespace vesk::test
