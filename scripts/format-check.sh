#!/usr/bin/env bash
# Checks every C and C++ file git tracks against the tree's .clang-format and
# names each file that differs (with clang-format's own account of where).
# To reformat: clang-format -i $(git ls-files '*.c' '*.cpp' '*.h')
set -euo pipefail
cd "$(dirname "$0")/.."

format=$(command -v clang-format-14 || command -v clang-format || true)
if [ -z "$format" ]; then
  echo "clang-format is not installed (scripts/install-deps.sh test installs it)" >&2
  exit 1
fi
mapfile -t files < <(git ls-files '*.c' '*.cpp' '*.h')
if ! "$format" --dry-run --Werror "${files[@]}"; then
  echo "These files differ from .clang-format; reformat them with: $format -i FILE" >&2
  exit 1
fi
echo "Format: ${#files[@]} files match .clang-format"
