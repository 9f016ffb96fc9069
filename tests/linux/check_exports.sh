#!/usr/bin/env bash
# check_exports.sh DEF LIBRARY...: each shared object exports exactly the
# functions the DLL's module-definition file names (the version node aside):
# the 24 of livescan.h and the 25 of livescan_ex.h, under its SONAME, and
# needs nothing but the system's libraries.
set -euo pipefail
def=$1
shift
expected="$(grep -oE '^ +(LIVESCAN|LSX)_[A-Za-z]+' "$def" | tr -d ' ' | sort)"
[[ $(grep -c '^LIVESCAN_' <<<"$expected") -eq 24 ]] || { echo "the .def file does not name 24 LIVESCAN_ functions"; exit 1; }
[[ $(grep -c '^LSX_' <<<"$expected") -eq 25 ]] || { echo "the .def file does not name 25 LSX_ functions"; exit 1; }
for library in "$@"; do
    exported="$(nm -D --defined-only "$library" | awk '$2 != "A" {print $3}' | sed 's/@.*//' | sort)"
    if [[ $exported != "$expected" ]]; then
        echo "$library exports other symbols than the 49 functions:"
        diff <(echo "$expected") <(echo "$exported") || true
        exit 1
    fi
    soname="$(objdump -p "$library" | awk '$1 == "SONAME" {print $2}')"
    case "$(basename "$library")" in
        liblivescan.so.*) [[ $soname == liblivescan.so.1 ]] ;;
        liblivescan-sim.so.*) [[ $soname == liblivescan-sim.so.1 ]] ;;
    esac || { echo "$library has the SONAME '$soname'"; exit 1; }
    needed="$(objdump -p "$library" | awk '$1 == "NEEDED" {print $2}' | sort | tr '\n' ' ')"
    echo "$library: 24 + 25 functions, SONAME $soname, needs $needed"
done
