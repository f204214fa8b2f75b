#pragma once

#include <string>

namespace vesk {

// Windows editors often save a UTF-8 text file with the byte-order mark
// EF BB BF in front of it. The mark is no part of the file's first line:
// removes it from the start of `firstLine` when it is there.
inline void DropByteOrderMark(std::string& firstLine) {
  static constexpr char kMark[] = "\xEF\xBB\xBF";
  if (firstLine.compare(0, sizeof(kMark) - 1, kMark) == 0) firstLine.erase(0, sizeof(kMark) - 1);
}

}  // namespace vesk
