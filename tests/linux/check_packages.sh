#!/usr/bin/env bash
# check_packages.sh BUILD SOURCE TESTBED_RUN
# check_packages.sh BUILD SOURCE --cross ARCHITECTURE TOOLCHAIN EMULATOR...
#
# Makes the DEB packages of BUILD, checks what each holds and that each
# names the packages its programs and libraries need (dpkg-shlibdeps, from
# dpkg-dev, finds them: without it cpack makes packages that depend on
# nothing), and unpacks them. On the build machine's own build it then
# builds host programs of both libraries against the unpacked
# liblivescan-dev twice (with pkg-config and with find_package) and runs
# them, the capture hosts on a test bed's device; runs the packaged quality
# tool and the unpacked Python module on the unpacked libraries (a capture
# from the simulated-device build, its quality, its records); and checks
# `cmake --install` too. With --cross, for a build for another processor
# (Debian ARCHITECTURE, such as arm64), the packages are checked as files:
# their architecture, every program and library built for that processor
# and stripped, their Depends taken from that architecture's packages; the
# image library's host is built against the unpacked liblivescan-dev with
# TOOLCHAIN (pkg-config and find_package) and run under EMULATOR.
set -euo pipefail
build=$1 source=$2
shift 2
cross=0
if [[ ${1:-} == --cross ]]; then
    cross=1 architecture=$2 toolchain=$3
    shift 3
    emulator=("$@")
else
    testbed_run=$1
    architecture="$(dpkg --print-architecture)"
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

(cd "$work" && cpack --config "$build/CPackConfig.cmake" -G DEB >cpack.log 2>&1) || { cat "$work/cpack.log"; exit 1; }
if grep -i 'dpkg-shlibdeps is not found\|file utility is not available' "$work/cpack.log"; then
    echo "cpack could not find what the packages need (Debian packages dpkg-dev and file)"
    exit 1
fi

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
runtime="$work/liblivescan1_${version}_$architecture.deb"
dev="$work/liblivescan-dev_${version}_$architecture.deb"
python="$work/python3-livescan_${version}_all.deb"
for deb in "$runtime" "$dev" "$python"; do
    [[ -f $deb ]] || { echo "cpack made no $(basename "$deb"):"; ls "$work"; exit 1; }
done
expect_contents "$runtime" "$(printf '%s\n' usr/bin/livescan_capture usr/bin/livescan_quality \
    usr/lib/liblivescan.so.1 "usr/lib/liblivescan.so.$version" usr/lib/liblivescan-image.so.1 \
    "usr/lib/liblivescan-image.so.$version" usr/lib/udev/rules.d/70-livescan.rules | sort)"
expect_contents "$dev" "$(printf '%s\n' usr/include/livescan.h usr/include/livescan_image.h usr/lib/liblivescan.so \
    usr/lib/liblivescan-image.so usr/lib/liblivescan-sim.so usr/lib/liblivescan-sim.so.1 \
    "usr/lib/liblivescan-sim.so.$version" usr/lib/pkgconfig/livescan.pc usr/lib/pkgconfig/livescan-image.pc \
    usr/lib/cmake/livescan/livescanConfig.cmake usr/lib/cmake/livescan/livescanConfigVersion.cmake \
    usr/lib/cmake/livescan/livescanTargets.cmake usr/lib/cmake/livescan/livescanTargets-relwithdebinfo.cmake | sort)"
# Every module of python/livescan, and nothing else.
expect_contents "$python" "$(cd "$source/python" && find livescan -name '*.py' -not -path '*/__pycache__/*' |
    sed 's|^|usr/lib/python3/dist-packages/|' | sort)"
for deb in "$runtime" "$dev"; do
    [[ $(dpkg-deb -f "$deb" Architecture) == "$architecture" ]] ||
        { echo "$(basename "$deb") is not Architecture: $architecture: $(dpkg-deb -f "$deb" Architecture)"; exit 1; }
done
[[ $(dpkg-deb -f "$python" Architecture) == all ]] || { echo "python3-livescan is not Architecture: all"; exit 1; }

# Each listing is taken whole before it is searched: grep -q leaves at the
# first match, and the writer it leaves behind would fail the pipeline.
runtime_depends="$(dpkg-deb -f "$runtime" Depends)"
dev_depends="$(dpkg-deb -f "$dev" Depends)"
runtime_control="$(dpkg-deb --ctrl-tarfile "$runtime" | tar -t)"
# depends NAME DEPENDS PACKAGE...: each package named in the Depends field,
# and none of the cross toolchain's (libstdc++6-arm64-cross and the like,
# which a machine of that architecture does not have).
depends() {
    local name=$1 field=$2 package names
    shift 2
    names="$(tr ',|' '\n\n' <<<"$field" | sed -e 's/^ *//' -e 's/[ (].*//')"
    for package in "$@"; do
        grep -qxF "$package" <<<"$names" || { echo "$name does not depend on $package: Depends: $field"; exit 1; }
    done
    if grep -q -- '-cross$' <<<"$names"; then
        echo "$name depends on the cross toolchain's packages: Depends: $field"
        exit 1
    fi
}
echo "== Depends"
printf '  liblivescan1: %s\n  liblivescan-dev: %s\n  python3-livescan: %s\n' "$runtime_depends" "$dev_depends" \
    "$(dpkg-deb -f "$python" Depends)"
# The image library, and the tools that link its code, read and write PNG
# and JPEG 2000 through Debian's libraries.
depends liblivescan1 "$runtime_depends" libc6 libstdc++6 libgcc-s1 libudev1 libpng16-16 libopenjp2-7
depends liblivescan-dev "$dev_depends" libc6 libstdc++6
depends python3-livescan "$(dpkg-deb -f "$python" Depends)" python3 python3-numpy
grep -qx "liblivescan1 (= $version)" <<<"$(dpkg-deb -f "$python" Depends | tr "," "\n" | sed "s/^ *//")" ||
    { echo "python3-livescan: wrong Depends: $(dpkg-deb -f "$python" Depends)"; exit 1; }
grep -qx "liblivescan1 (= $version)" <<<"$(tr "," "\n" <<<"$dev_depends" | sed "s/^ *//")" ||
    { echo "liblivescan-dev: wrong Depends: $dev_depends"; exit 1; }
grep -qx './postinst' <<<"$runtime_control" || { echo "liblivescan1 has no postinst"; exit 1; }
grep -qx './triggers' <<<"$runtime_control" || { echo "liblivescan1 has no ldconfig trigger"; exit 1; }
# The shlibs file tells the packages built on these libraries what to
# depend on: both shared libraries of liblivescan1.
runtime_shlibs="$(dpkg-deb --ctrl-tarfile "$runtime" | tar -xO ./shlibs)"
for library in liblivescan liblivescan-image; do
    grep -qx "$library 1 liblivescan1 (>= $version)" <<<"$runtime_shlibs" ||
        { echo "liblivescan1's shlibs do not name $library.so.1: $runtime_shlibs"; exit 1; }
done

root="$work/root"
dpkg-deb -x "$runtime" "$root"
dpkg-deb -x "$dev" "$root"
dpkg-deb -x "$python" "$root"

# Every program and library for the packages' processor, stripped; the
# image library needs libpng and OpenJPEG, and those only of the other
# libraries.
declare -A machine=([amd64]="x86-64" [arm64]="ARM aarch64")
[[ -n ${machine[$architecture]:-} ]] || { echo "no ELF machine known for $architecture"; exit 1; }
for elf in usr/bin/livescan_capture usr/bin/livescan_quality "usr/lib/liblivescan.so.$version" \
    "usr/lib/liblivescan-image.so.$version" "usr/lib/liblivescan-sim.so.$version"; do
    description="$(file -b "$root/$elf")"
    [[ $description == ELF*", ${machine[$architecture]},"* && $description == *", stripped"* ]] ||
        { echo "$elf is not a stripped ${machine[$architecture]} ELF file: $description"; exit 1; }
done
# libc6's version in Depends is at least the newest GLIBC_ symbol version
# the package's files ask for: dpkg-shlibdeps read their symbols, with an
# objdump that knows their processor.
# libc_floor DEPENDS FILE...: fails when the files need a newer C library.
libc_floor() {
    local field=$1 floor newest
    shift
    floor="$(tr ',' '\n' <<<"$field" | sed -n 's/^ *libc6 (>= \([^)]*\))$/\1/p')"
    newest="$(for elf in "$@"; do readelf -V --wide "$root/$elf"; done | grep -o 'Name: GLIBC_[0-9.]*' |
        sed 's/.*GLIBC_//' | sort -V | tail -n 1)"
    [[ -n $floor && -n $newest && $(printf '%s\n' "$floor" "$newest" | sort -V | tail -n 1) == "$floor" ]] ||
        { echo "Depends: $field asks for libc6 (>= ${floor:-?}) but $* need GLIBC_${newest:-?}"; exit 1; }
}
libc_floor "$runtime_depends" usr/bin/livescan_capture usr/bin/livescan_quality "usr/lib/liblivescan.so.$version" \
    "usr/lib/liblivescan-image.so.$version"
libc_floor "$dev_depends" "usr/lib/liblivescan-sim.so.$version"
needed="$(readelf -d "$root/usr/lib/liblivescan-image.so.$version" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')"
for library in libpng16.so.16 libopenjp2.so.7; do
    grep -qxF "$library" <<<"$needed" || { echo "liblivescan-image.so.1 does not need $library: $needed"; exit 1; }
done
soname="$(readelf -d "$root/usr/lib/liblivescan-image.so.$version" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')"
[[ $soname == liblivescan-image.so.1 ]] || { echo "liblivescan-image.so's SONAME is $soname"; exit 1; }
for link in usr/lib/liblivescan-image.so.1 usr/lib/liblivescan-image.so; do
    [[ $(readlink -f "$root/$link") == "$root/usr/lib/liblivescan-image.so.$version" ]] ||
        { echo "$link does not lead to liblivescan-image.so.$version"; exit 1; }
done

image_host="$source/tests/image_api/image_library_host.c"
# The image library's host includes the test programs' output helpers.
host_includes="-I$source/tests"

if ((cross)); then
    # pkg-config of the unpacked tree only, as for any library of that
    # architecture; the prefix is found from where the .pc file lies.
    flags="$(PKG_CONFIG_LIBDIR="$root/usr/lib/pkgconfig" PKG_CONFIG_PATH="" pkg-config --cflags --libs livescan-image)"
    compiler="$(sed -n 's/^set(CMAKE_C_COMPILER \([^ )]*\))/\1/p' "$toolchain")"
    [[ -n $compiler ]] || { echo "no C compiler named in $toolchain"; exit 1; }
    # The unpacked library is found by the run path; the loader takes
    # libpng and OpenJPEG from the architecture's packages.
    "$compiler" -Wall -Werror $host_includes -o "$work/image_host_pc" "$image_host" $flags -Wl,-rpath,"$root/usr/lib"
    mkdir "$work/cmake_host"
    cat >"$work/cmake_host/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(packaged_host C)
find_package(livescan 1 REQUIRED)
add_executable(image_host_cmake $image_host)
target_include_directories(image_host_cmake PRIVATE $source/tests)
target_link_libraries(image_host_cmake PRIVATE livescan::image)
CMAKE
    # A cross toolchain looks for packages in its own root alone: the
    # unpacked package is named by its folder.
    cmake -S "$work/cmake_host" -B "$work/cmake_host/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -Dlivescan_DIR="$root/usr/lib/cmake/livescan" -DCMAKE_BUILD_RPATH="$root/usr/lib" >/dev/null
    cmake --build "$work/cmake_host/build" >/dev/null
    for host in "$work/image_host_pc" "$work/cmake_host/build/image_host_cmake"; do
        echo "== $(basename "$host") ($architecture) under ${emulator[0]}, the unpacked image library"
        file -b "$host" | grep -qF "${machine[$architecture]}" || { echo "$host is not for $architecture"; exit 1; }
        grep -qF "$root/usr/lib" <<<"$(readelf -d "$host")" || { echo "$host does not look in the unpacked tree"; exit 1; }
        "${emulator[@]}" "$host" | tee "$work/host.out"
        grep -q "^livescan image library .*record of 60 bytes" "$work/host.out" || { echo "$host failed"; exit 1; }
    done
    echo "packages for $architecture: contents, architecture, Depends, shlibs, ELF files; the image library's host"
    exit 0
fi

# The module from the package on the libraries from the packages, found by
# the system's loader as an installed package's are (LD_LIBRARY_PATH stands
# in for /usr/lib): a whole capture on the simulated-device build, its
# quality, the capture in each codec and in both kinds of record, read back.
# The packaged quality tool judges the same capture, written as a BMP file,
# with the same score.
echo "== the packaged Python module on the packaged libraries"
PYTHONPATH="$root/usr/lib/python3/dist-packages" PYTHONDONTWRITEBYTECODE=1 LD_LIBRARY_PATH="$root/usr/lib" \
    LIVESCAN_LIBRARY=liblivescan-sim.so.1 LIVESCAN_SIM= \
    env -u LIVESCAN_IMAGE_LIBRARY /usr/bin/python3 - "$root" "$work/finger.bmp" <<'PY' | tee "$work/python.out"
import sys
import numpy
import livescan
from livescan import records

root, bmp_path = sys.argv[1], sys.argv[2]
assert livescan.__file__.startswith(root + "/"), livescan.__file__
assert records.__file__.startswith(root + "/"), records.__file__
with livescan.open() as device:
    image, quality = device.capture_quality()
    bmp = device.capture_bmp()
    print("captured", image.shape, "from", device.description)
assert image.shape == (360, 256), image.shape
with open("/proc/self/maps") as maps:
    mapped = {line.split()[-1] for line in maps if ".so" in line}
for name in ("liblivescan-sim.so.1", "liblivescan-image.so.1"):
    paths = [p for p in mapped if name in p]
    assert paths and all(p.startswith(root + "/") for p in paths), (name, paths)
assert 0 <= quality.score <= 100 and quality.text.startswith("quality %d" % quality.score), quality.text
assert quality.map.shape == (23, 16), quality.map.shape
print(quality.text)
with open(bmp_path, "wb") as f:
    f.write(bmp)
pixels, ppi, form = records.decode(bmp)
print("bmp quality", livescan.measure_quality(pixels).score)

for name, data, lossless in (("png", records.encode_png(image), True), ("jp2", records.encode_jpeg2000(image), True),
                             ("wsq", records.encode_wsq(image), False)):
    pixels, ppi, form = records.decode(data)
    assert (form, ppi, pixels.shape) == (name, 500, image.shape), (name, form, ppi, pixels.shape)
    assert not lossless or numpy.array_equal(pixels, image), name
    print("%s: %d bytes" % (name, len(data)))

view = records.View(image, position=2, quality=quality.score, captured=(2024, 5, 6, 7, 8, 9, 10))
fir = records.write_iso_record([view], edition=2011, compression="jp2")
assert fir[:8] == b"FIR\x00" b"020\x00", fir[:8]
header, views = records.read_iso_record(fir)
assert header["edition"] == 2011 and len(views) == 1, header
assert numpy.array_equal(views[0].image, image) and views[0].quality == quality.score
assert views[0].position == 2 and views[0].captured == (2024, 5, 6, 7, 8, 9, 10), views[0]
print("ISO/IEC 19794-4:2011 record: %d bytes, quality %d" % (len(fir), views[0].quality))
an2 = records.write_nist_transaction([view], originating_agency="ORI00001", control_number="TCN1",
                                     compression="wsq")
header, fingers = records.read_nist_transaction(an2)
assert header["originatingAgency"] == "ORI00001" and header["controlNumber"] == "TCN1", header
assert len(fingers) == 1 and fingers[0].image.shape == image.shape and fingers[0].quality == quality.score
print("ANSI/NIST-ITL transaction: %d bytes" % len(an2))
PY
grep -q "^ANSI/NIST-ITL transaction" "$work/python.out" || { echo "the packaged Python module failed"; exit 1; }
tool_line="$("$root/usr/bin/livescan_quality" "$work/finger.bmp")"
echo "$tool_line"
score="$(sed -n 's/^bmp quality //p' "$work/python.out")"
[[ $tool_line == "$work/finger.bmp: quality $score"* ]] ||
    { echo "the packaged livescan_quality does not give the packaged module's score, $score"; exit 1; }

# pkg-config, its prefix found from where the .pc file lies.
for module in livescan livescan-image; do
    flags="$(PKG_CONFIG_PATH="$root/usr/lib/pkgconfig" pkg-config --cflags --libs "$module")"
    [[ $flags == *"-I$root/usr/lib/pkgconfig/../../include"* || $flags == *"-I$root/usr/include"* ]] ||
        { echo "pkg-config flags of $module do not point into the unpacked tree: $flags"; exit 1; }
    if [[ $module == livescan ]]; then
        cc -Wall -Werror -o "$work/host_pc" "$source/tests/linux/packaged_host.c" $flags
    else
        cc -Wall -Werror $host_includes -o "$work/image_host_pc" "$image_host" $flags
    fi
done

# find_package(livescan): both libraries' targets.
mkdir "$work/cmake_host"
cat >"$work/cmake_host/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(packaged_host C)
find_package(livescan 1 REQUIRED)
add_executable(host_cmake $source/tests/linux/packaged_host.c)
target_link_libraries(host_cmake PRIVATE livescan::livescan)
add_executable(image_host_cmake $image_host)
target_include_directories(image_host_cmake PRIVATE $source/tests)
target_link_libraries(image_host_cmake PRIVATE livescan::image)
CMAKE
cmake -S "$work/cmake_host" -B "$work/cmake_host/build" -G Ninja -DCMAKE_PREFIX_PATH="$root/usr" >/dev/null
cmake --build "$work/cmake_host/build" >/dev/null

# uses_unpacked HOST LIBRARY: the host loads LIBRARY from the unpacked tree.
uses_unpacked() {
    local libraries
    libraries="$(LD_LIBRARY_PATH="$root/usr/lib" ldd "$1")"
    grep -qF "$root/usr/lib/$2" <<<"$libraries" || { echo "$1 does not use the unpacked $2"; exit 1; }
}
for host in "$work/host_pc" "$work/cmake_host/build/host_cmake"; do
    echo "== $(basename "$host") on the test bed's disk, the unpacked library"
    LD_LIBRARY_PATH="$root/usr/lib" umockdev-wrapper "$testbed_run" storage -- "$host"
    uses_unpacked "$host" liblivescan.so.1
done
for host in "$work/image_host_pc" "$work/cmake_host/build/image_host_cmake"; do
    echo "== $(basename "$host"), the unpacked image library"
    LD_LIBRARY_PATH="$root/usr/lib" "$host" | tee "$work/host.out"
    grep -q "^livescan image library .*record of 60 bytes" "$work/host.out" || { echo "$host failed"; exit 1; }
    uses_unpacked "$host" liblivescan-image.so.1
done

# cmake --install into a prefix of its own.
cmake --install "$build" --prefix "$work/prefix" >/dev/null
for f in include/livescan.h include/livescan_image.h lib/liblivescan.so.1 lib/liblivescan-image.so.1 \
    lib/liblivescan-image.so lib/pkgconfig/livescan.pc lib/pkgconfig/livescan-image.pc \
    lib/cmake/livescan/livescanConfig.cmake bin/livescan_capture bin/livescan_quality \
    lib/udev/rules.d/70-livescan.rules; do
    [[ -e "$work/prefix/$f" ]] || { echo "cmake --install left out $f"; exit 1; }
done
# The module where the system's python3 looks under a prefix other than /usr
# (/usr/local/lib/python3.11/dist-packages on Debian 12), every file of it,
# on the image library of the same prefix.
python_dir="lib/python$(/usr/bin/python3 -c 'import sys; print("%d.%d" % sys.version_info[:2])')/dist-packages"
diff <(cd "$source/python" && find livescan -name '*.py' -not -path '*/__pycache__/*' | sort) \
    <(cd "$work/prefix/$python_dir" && find livescan -name '*.py' | sort) ||
    { echo "cmake --install did not put the module's files in $python_dir/livescan"; exit 1; }
PYTHONPATH="$work/prefix/$python_dir" PYTHONDONTWRITEBYTECODE=1 LD_LIBRARY_PATH="$work/prefix/lib" \
    env -u LIVESCAN_IMAGE_LIBRARY /usr/bin/python3 -c '
import numpy, livescan
from livescan import records
blank = numpy.full((360, 256), 238, dtype=numpy.uint8)
assert livescan.measure_quality(blank).text == "quality 0: no finger or contrast too low"
assert numpy.array_equal(records.decode(records.encode_png(blank))[0], blank)
' || { echo "the installed Python module does not work on the installed image library"; exit 1; }
echo "cmake --install: headers, libraries, the .pc files, the CMake package, the tools, the rules and the Python module"
