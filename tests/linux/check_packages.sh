#!/usr/bin/env bash
# check_packages.sh BUILD SOURCE TESTBED_RUN
# Makes the DEB packages of BUILD, checks what each holds, unpacks them and
# builds a host program against the unpacked liblivescan-dev twice (with
# pkg-config and with find_package), then runs both on a test bed's device;
# checks `cmake --install` too.
set -euo pipefail
build=$1 source=$2 testbed_run=$3
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

(cd "$work" && cpack --config "$build/CPackConfig.cmake" -G DEB >cpack.log 2>&1) || { cat "$work/cpack.log"; exit 1; }

contents() { dpkg-deb -c "$1" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./||' | sort; }
expect_contents() {
    local deb=$1 expected=$2
    echo "== $(basename "$deb")"
    dpkg-deb -c "$deb"
    if [[ "$(contents "$deb")" != "$expected" ]]; then
        echo "unexpected contents of $deb:"
        diff <(echo "$expected") <(contents "$deb") || true
        exit 1
    fi
}
version=1.0.0
runtime="$work/liblivescan1_${version}_$(dpkg --print-architecture).deb"
dev="$work/liblivescan-dev_${version}_$(dpkg --print-architecture).deb"
expect_contents "$runtime" "$(printf '%s\n' usr/bin/livescan_capture usr/lib/liblivescan.so.1 \
    "usr/lib/liblivescan.so.$version" usr/lib/udev/rules.d/70-livescan.rules | sort)"
expect_contents "$dev" "$(printf '%s\n' usr/include/livescan.h usr/lib/liblivescan.so usr/lib/liblivescan-sim.so \
    usr/lib/liblivescan-sim.so.1 "usr/lib/liblivescan-sim.so.$version" usr/lib/pkgconfig/livescan.pc \
    usr/lib/cmake/livescan/livescanConfig.cmake usr/lib/cmake/livescan/livescanConfigVersion.cmake \
    usr/lib/cmake/livescan/livescanTargets.cmake usr/lib/cmake/livescan/livescanTargets-relwithdebinfo.cmake | sort)"
# Each listing is taken whole before it is searched: grep -q leaves at the
# first match, and the writer it leaves behind would fail the pipeline.
runtime_depends="$(dpkg-deb -f "$runtime" Depends)"
dev_depends="$(dpkg-deb -f "$dev" Depends)"
runtime_control="$(dpkg-deb --ctrl-tarfile "$runtime" | tar -t)"
grep -q 'libudev1' <<<"$runtime_depends" || { echo "liblivescan1 does not depend on libudev1"; exit 1; }
# The capture tool writes PNG and JPEG 2000 through Debian's libraries.
for library in libpng16-16 libopenjp2-7; do
    grep -q "$library" <<<"$runtime_depends" || { echo "liblivescan1 does not depend on $library"; exit 1; }
done
grep -qx "liblivescan1 (= $version)" <<<"$(tr "," "\n" <<<"$dev_depends" | sed "s/^ *//")" ||
    { echo "liblivescan-dev: wrong Depends: $dev_depends"; exit 1; }
grep -qx './postinst' <<<"$runtime_control" || { echo "liblivescan1 has no postinst"; exit 1; }
grep -qx './triggers' <<<"$runtime_control" || { echo "liblivescan1 has no ldconfig trigger"; exit 1; }

root="$work/root"
dpkg-deb -x "$runtime" "$root"
dpkg-deb -x "$dev" "$root"

# pkg-config, its prefix found from where the .pc file lies.
flags="$(PKG_CONFIG_PATH="$root/usr/lib/pkgconfig" pkg-config --cflags --libs livescan)"
[[ $flags == *"-I$root/usr/lib/pkgconfig/../../include"* || $flags == *"-I$root/usr/include"* ]] ||
    { echo "pkg-config flags do not point into the unpacked tree: $flags"; exit 1; }
cc -Wall -Werror -o "$work/host_pc" "$source/tests/linux/packaged_host.c" $flags

# find_package(livescan).
mkdir "$work/cmake_host"
cat >"$work/cmake_host/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(packaged_host C)
find_package(livescan 1 REQUIRED)
add_executable(host_cmake $source/tests/linux/packaged_host.c)
target_link_libraries(host_cmake PRIVATE livescan::livescan)
CMAKE
cmake -S "$work/cmake_host" -B "$work/cmake_host/build" -G Ninja -DCMAKE_PREFIX_PATH="$root/usr" >/dev/null
cmake --build "$work/cmake_host/build" >/dev/null

for host in "$work/host_pc" "$work/cmake_host/build/host_cmake"; do
    echo "== $(basename "$host") on the test bed's disk, the unpacked library"
    LD_LIBRARY_PATH="$root/usr/lib" umockdev-wrapper "$testbed_run" storage -- "$host"
    libraries="$(LD_LIBRARY_PATH="$root/usr/lib" ldd "$host")"
    grep -qF "$root/usr/lib/liblivescan.so.1" <<<"$libraries" || { echo "$host does not use the unpacked library"; exit 1; }
done

# cmake --install into a prefix of its own.
cmake --install "$build" --prefix "$work/prefix" >/dev/null
for f in include/livescan.h lib/liblivescan.so.1 lib/pkgconfig/livescan.pc lib/cmake/livescan/livescanConfig.cmake \
    bin/livescan_capture lib/udev/rules.d/70-livescan.rules; do
    [[ -e "$work/prefix/$f" ]] || { echo "cmake --install left out $f"; exit 1; }
done
echo "cmake --install: header, libraries, livescan.pc, the CMake package, the tool and the rules"
