#!/bin/sh
# Runs a test program in a network namespace of its own with only its loopback up: the helper's
# fixed port and every loopback address it uses are its alone.
exec unshare -n sh -c 'ip link set lo up && exec "$0" "$@"' "$@"
