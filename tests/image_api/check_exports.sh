#!/usr/bin/env bash
# check_exports.sh DEF LIBRARY: the shared object exports exactly the LSI_
# functions the module-definition file names (the version node aside), under
# the SONAME liblivescan-image.so.1.
set -euo pipefail
expected="$(grep -oE '^ +LSI_[A-Za-z0-9]+' "$1" | tr -d ' ' | sort)"
exported="$(nm -D --defined-only "$2" | awk '$2 != "A" {print $3}' | sed 's/@.*//' | sort)"
if [[ $exported != "$expected" ]]; then
    echo "$2 exports other symbols than the .def file names:"
    diff <(echo "$expected") <(echo "$exported") || true
    exit 1
fi
soname="$(objdump -p "$2" | awk '$1 == "SONAME" {print $2}')"
[[ $soname == liblivescan-image.so.1 ]] || { echo "$2 has the SONAME '$soname'"; exit 1; }
echo "$2: $(wc -l <<<"$expected") functions, SONAME $soname"
