#!/usr/bin/env bash
# build_mingw.sh TRIPLET OUTPUT_RECORD [SOURCE_PACKAGE...]
#
# Builds libraries the Windows builds link, as static MinGW-w64 libraries
# from Debian's source packages, and keeps them in a cache outside the source
# tree. Without package names: the image library's codecs, libpng and
# OpenJPEG; the local capture service names its own, libmicrohttpd and
# libjpeg-turbo.
#
#   $LIVESCAN_THIRD_PARTY_CACHE (default ${XDG_CACHE_HOME:-$HOME/.cache}/livescan/third-party)
#     sources/<package>_<version>/           the unpacked source package
#     <triplet>/<package>_<version>_<sha>/   its static build (include/, lib/)
#     <triplet>/last-used.txt                what the last builds of this width used
#
# A build is keyed by the package's version and the SHA-256 of its .dsc, so a
# new version (Debian keeps only the current one) builds anew, and the script
# says which version changed. zlib is Debian's own MinGW build
# (libz-mingw-w64-dev). On a machine without source lists, run as root, it
# adds deb-src entries beside the binary ones first.
#
# OUTPUT_RECORD receives one line per library: NAME VERSION SHA256 PREFIX.
set -euo pipefail

triplet=$1
record=$2
shift 2
cache="${LIVESCAN_THIRD_PARTY_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/livescan/third-party}"
packages=(libpng1.6 openjpeg2)
[[ $# -gt 0 ]] && packages=("$@")

say() { echo "third-party: $*" >&2; }
die() { say "$*"; exit 1; }

command -v "$triplet-gcc-posix" >/dev/null || die "$triplet-gcc-posix is missing (g++-mingw-w64-*-posix)"
[[ -f /usr/$triplet/lib/libz.a ]] || die "/usr/$triplet/lib/libz.a is missing: install libz-mingw-w64-dev"
command -v dpkg-source >/dev/null || die "dpkg-source is missing: install dpkg-dev"

# Source lists: Debian's binary entries, repeated as deb-src.
# (The listing is taken whole: grep -q leaving early would fail the pipe.)
sources_ready() {
    local listing
    listing="$(apt-cache showsrc "${packages[0]}" 2>/dev/null || true)"
    grep -q '^Version:' <<<"$listing"
}
if ! sources_ready; then
    if [[ $(id -u) -ne 0 ]]; then
        die "no deb-src entries for apt-get source; as root this script adds them (or add them by hand and run apt-get update)"
    fi
    list=/etc/apt/sources.list.d/livescan-deb-src.sources
    say "adding deb-src entries in $list"
    : >"$list.new"
    for f in /etc/apt/sources.list.d/*.sources; do
        [[ $f == "$list" ]] && continue
        # Each stanza whose Types name deb, as deb-src.
        awk 'BEGIN { RS = ""; ORS = "\n\n" }
             /(^|\n)Types:[^\n]*[[:space:]]deb([[:space:]]|$)/ && !/deb-src/ {
                 sub(/Types:[^\n]*/, "Types: deb-src"); print }' "$f" >>"$list.new"
    done
    if [[ -f /etc/apt/sources.list ]]; then
        sed -n 's/^deb \(.*\)$/deb-src \1/p' /etc/apt/sources.list >/etc/apt/sources.list.d/livescan-deb-src.list
    fi
    mv "$list.new" "$list"
    apt-get update >&2 || die "apt-get update failed"
    sources_ready || die "still no source package for ${packages[0]} after adding deb-src entries"
fi

mkdir -p "$cache/sources" "$cache/$triplet"
# One build at a time in the cache (two build trees may configure at once);
# the sources are shared by both widths.
exec 9>"$cache/.lock"
flock 9
: >"$record.new"
previous="$cache/$triplet/last-used.txt"
for package in "${packages[@]}"; do
    version="$(apt-cache showsrc "$package" | awk '/^Version:/ {print $2}' | sort -V | tail -n 1)"
    [[ -n $version ]] || die "no source version for $package"
    # The .dsc's SHA-256 as apt knows it: the key of the build.
    dsc_line="$(apt-get source --print-uris -qq "$package=$version" 2>/dev/null | grep '\.dsc' | head -n 1)"
    sha="$(sed -n "s/.*SHA256:\([0-9a-f]*\).*/\1/p" <<<"$dsc_line")"
    [[ -n $sha ]] || die "no SHA-256 for $package $version's .dsc (apt-get source --print-uris)"
    key="${package}_${version}_${sha:0:16}"
    prefix="$cache/$triplet/$key"
    if [[ ! -f $prefix/.built ]]; then
        src="$cache/sources/${package}_${version}_${sha:0:16}"
        if [[ ! -f $src/.unpacked ]]; then
            say "fetching the source package $package $version"
            rm -rf "$src" "$src.download"
            mkdir -p "$src.download" "$src"
            (cd "$src.download" && apt-get source --download-only -qq "$package=$version" >&2)
            dsc="$(ls "$src.download"/*.dsc)"
            [[ "$(sha256sum "$dsc" | cut -d' ' -f1)" == "$sha" ]] || die "$dsc does not have the SHA-256 apt announced"
            dpkg-source --no-check -x "$dsc" "$src/tree" >&2
            rm -rf "$src.download"
            touch "$src/.unpacked"
        fi
        say "building $package $version for $triplet"
        work="$(mktemp -d)"
        toolchain="$work/toolchain.cmake"
        cat >"$toolchain" <<EOF
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER $triplet-gcc-posix)
set(CMAKE_CXX_COMPILER $triplet-g++-posix)
set(CMAKE_RC_COMPILER $triplet-windres)
set(CMAKE_FIND_ROOT_PATH /usr/$triplet $prefix)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
EOF
        flags="-O2"
        [[ $triplet == i686-* ]] && flags="$flags -msse2 -mfpmath=sse"
        common=(-G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release
                -DCMAKE_C_FLAGS="$flags" -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF)
        case $package in
        libpng1.6)
            cmake -S "$src/tree" -B "$work/build" "${common[@]}" -DPNG_SHARED=OFF -DPNG_STATIC=ON \
                -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF -DPNG_HARDWARE_OPTIMIZATIONS=OFF \
                -DZLIB_LIBRARY=/usr/$triplet/lib/libz.a -DZLIB_INCLUDE_DIR=/usr/$triplet/include >&2 ;;
        openjpeg2)
            cmake -S "$src/tree" -B "$work/build" "${common[@]}" -DBUILD_CODEC=OFF -DBUILD_TESTING=OFF \
                -DBUILD_JPIP=OFF -DBUILD_JAVA=OFF -DBUILD_DOC=OFF >&2 ;;
        libjpeg-turbo)
            # The portable C code: its SIMD paths would need nasm.
            cmake -S "$src/tree" -B "$work/build" "${common[@]}" -DENABLE_SHARED=OFF -DENABLE_STATIC=ON \
                -DWITH_TURBOJPEG=OFF -DWITH_SIMD=OFF -DWITH_JPEG8=OFF \
                -DCMAKE_SYSTEM_PROCESSOR="${triplet%%-*}" >&2 ;;
        libmicrohttpd)
            # Autotools: the library alone, without TLS, with Windows threads.
            mkdir -p "$work/build"
            (cd "$work/build" && "$src/tree/configure" --host="$triplet" CC="$triplet-gcc-posix" CFLAGS="$flags" \
                --prefix="$prefix" --disable-shared --enable-static --disable-https --without-gnutls \
                --disable-curl --disable-doc --disable-examples --disable-nls --disable-postprocessor \
                --disable-dauth --disable-bauth --disable-httpupgrade >&2) ;;
        *) die "no recipe for $package" ;;
        esac
        rm -rf "$prefix"
        if [[ -f $work/build/build.ninja ]]; then
            cmake --build "$work/build" -j4 >&2
            cmake --install "$work/build" >&2
        else
            make -C "$work/build/src/microhttpd" -j4 >&2
            make -C "$work/build/src/microhttpd" install >&2
            make -C "$work/build/src/include" install >&2
        fi
        rm -rf "$work"
        echo "$package $version $sha" >"$prefix/.built"
    fi
    echo "$package $version $sha $prefix" >>"$record.new"
done

# Say so when a version differs from the one this width used last time.
if [[ -f $previous ]]; then
    while read -r name version sha _; do
        old="$(awk -v n="$name" '$1 == n {print $2 " " $3}' "$previous")"
        if [[ -n $old && $old != "$version $sha" ]]; then
            say "$name for $triplet changed: was ${old%% *}, now $version (Debian keeps only the current source version)"
        fi
    done <"$record.new"
fi
# The other package sets' lines stay.
{
    [[ -f $previous ]] && awk 'NR == FNR { seen[$1] = 1; next } !($1 in seen)' "$record.new" "$previous"
    cat "$record.new"
} >"$previous.new"
mv "$previous.new" "$previous"
mv "$record.new" "$record"
while read -r name version sha prefix; do say "$triplet: $name $version (sha256 ${sha:0:16}...) in $prefix"; done <"$record"
