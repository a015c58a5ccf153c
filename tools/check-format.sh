#!/usr/bin/env bash
# Checks that every tracked C++ file is formatted as .clang-format says, with
# the pinned clang-format 14 (another version formats some constructs
# differently). Changes nothing; `clang-format-14 -i <file>` mends a file.
#
# Usage: tools/check-format.sh
set -euo pipefail
cd "$(dirname "$0")/.."

format=$(command -v clang-format-14 || true)
if [ -z "$format" ]; then
    echo "clang-format-14 not found (Debian package clang-format-14)" >&2
    exit 1
fi
git ls-files -z '*.cpp' '*.hpp' '*.h' '*.cc' | xargs -0 -r "$format" --dry-run -Werror
echo "format: clean"
