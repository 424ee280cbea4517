# Sourced by the scripts that run the Windows build under wine. Runs the calling script again in a
# network namespace of its own (loopback up); wine_start PREFIX then boots a fresh wine prefix whose
# server and services run until wine_stop ends them.
if [[ -z "${ORBEX_WINE_NETNS:-}" ]]; then
    exec env ORBEX_WINE_NETNS=1 unshare -n "$0" "$@"
fi
ip link set lo up

wine_start() {
    export WINEPREFIX="$1" WINEDEBUG="${WINEDEBUG:--all}" WINEDLLOVERRIDES="mscoree,mshtml="
    rm -rf "$WINEPREFIX"
    mkdir -p "$WINEPREFIX"
    # The first boot of a prefix ends with its own shutdown; the server used afterwards starts
    # after it.
    wineboot -i >/dev/null 2>&1
    wineserver -w
    wineserver -p >/dev/null 2>&1
    # Windows 10, as the service meets it; a program without the supported-OS entries of its
    # manifest is told 6.2, as on Windows.
    wine reg add 'HKCU\Software\Wine' /v Version /d win10 /f >/dev/null 2>&1
    # Wine's own services start with the first program; started here, they hold none of the
    # callers' output pipes open (ctest would wait for those to close).
    wine cmd /c exit </dev/null >/dev/null 2>&1
}

wine_stop() {
    wineserver -k 2>/dev/null || true
}
