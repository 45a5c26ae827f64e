#!/usr/bin/env bash
# check-format.sh CLANG_FORMAT SOURCE_ROOT
# Every C++ source of the project in the style of .clang-format.
set -euo pipefail
clang_format="$1"
cd "$2"
mapfile -t files < <(find memo platform zorbin tests bench -name '*.h' -o -name '*.cpp' 2>/dev/null | sort)
"$clang_format" --dry-run --Werror "${files[@]}"
echo "${#files[@]} sources formatted"
