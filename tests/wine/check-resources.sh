#!/bin/sh
# Usage: check-resources.sh WINDRES PROGRAM. Fails unless the program carries the service's version
# resource and a manifest that names Windows 10 as a supported system.
set -e
resources="$("$1" -i "$2" -O rc)"
echo "$resources" | grep -q 'FILEVERSION 2, 8, 0, 2381' || { echo "no version resource" >&2; exit 1; }
echo "$resources" | grep -q '"FileVersion", "2.8.0.2381"' || { echo "no file version text" >&2; exit 1; }
echo "$resources" | grep -q '8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a' || {
    echo "no manifest naming Windows 10" >&2
    exit 1
}
