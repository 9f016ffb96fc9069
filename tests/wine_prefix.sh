# Sourced by the tests that run programs under Wine in a prefix of their own
# (tests/wine_storage, tests/wine_hid, tests/wine_squatter,
# tests/package/check_kit.sh): starting and stopping the prefix, and device
# interfaces registered in it. Defines functions only; each test keeps its
# own folder, clean-up and failure report.

# The environment of every such prefix: quiet, headless, without the
# components a test never needs.
wine_base_overrides="mscoree,mshtml=,winemenubuilder.exe=d"

# wine_prefix_start PREFIX ARCH: makes PREFIX a booted prefix of ARCH (win32
# or win64) and exports it as the Wine environment. Wine's background
# processes keep the standard streams of whoever starts them, so they are
# started on /dev/null. Fails when the prefix does not boot within 120 s.
wine_prefix_start() {
    export WINEPREFIX="$1" WINEARCH="$2" WINEDEBUG=-all WINEDLLOVERRIDES="$wine_base_overrides"
    unset DISPLAY WAYLAND_DISPLAY
    mkdir -p "$WINEPREFIX"
    wineserver -p60 </dev/null >/dev/null 2>&1
    timeout 120 wine wineboot.exe </dev/null >/dev/null 2>&1
}

# wine_prefix_stop PREFIX: ends the prefix's server and its programs and
# waits for them; nothing when PREFIX was never made.
wine_prefix_stop() {
    [[ -d $1 ]] || return 0
    WINEPREFIX="$1" wineserver -k >/dev/null 2>&1 || true
    WINEPREFIX="$1" wineserver -w >/dev/null 2>&1 || true
}

# wine_reg_begin FILE: a registry file to collect interfaces in.
wine_reg_begin() {
    printf 'REGEDIT4\n\n' >"$1"
}

# wine_register_interface FILE INTERFACE_GUID CLASS_GUID INSTANCE_ID: adds to
# FILE a device of setup class CLASS_GUID with instance INSTANCE_ID and an
# interface of INTERFACE_GUID on it; prints the interface's name as the
# system lists it (Wine writes it in lower case), to be linked under the
# prefix's dosdevices.
wine_register_interface() {
    local file=$1 iface=$2 class=$3 id=$4 hashed name key
    hashed=${id//\\/#}
    name="${hashed,,}#${iface,,}"
    key="HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Control\\DeviceClasses\\$iface\\##?#$hashed#$iface"
    {
        printf '[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Enum\\%s]\n' "$id"
        printf '"ClassGUID"="%s"\n\n' "$class"
        printf '[%s]\n"DeviceInstance"="%s"\n\n' "$key" "$(printf '%s' "$id" | sed 's/\\/\\\\/g')"
        printf '[%s\\#]\n"SymbolicLink"="%s"\n\n' "$key" "$(printf '%s' "\\\\?\\$name" | sed 's/\\/\\\\/g')"
        printf '[%s\\#\\Control]\n"Linked"=dword:00000001\n\n' "$key"
    } >>"$file"
    echo "$name"
}

# The disk interface class and the disk drives' setup class.
wine_disk_interface='{53F56307-B6BF-11D0-94F2-00A0C91EFB8B}'
wine_disk_class='{4D36E967-E325-11CE-BFC1-08002BE10318}'

# wine_register_disk FILE INSTANCE_ID: a disk interface, as above.
wine_register_disk() {
    wine_register_interface "$1" "$wine_disk_interface" "$wine_disk_class" "$2"
}

# wine_reg_apply FILE: imports FILE into the prefix's registry.
wine_reg_apply() {
    timeout 60 wine regedit /S "$1" </dev/null >/dev/null 2>&1
}
