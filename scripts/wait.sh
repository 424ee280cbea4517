# Sourced by the scripts that start programs and wait for them: waits that end on the state a step
# needs, each with a bound in seconds and a message naming what did not come, never a fixed pause.

# wait_for SECONDS WHAT COMMAND...: runs COMMAND until it succeeds, every tenth of a second; after
# SECONDS says "no WHAT within SECONDS s" on standard error and fails.
wait_for() {
    local seconds=$1 what=$2
    shift 2
    local deadline=$((SECONDS + seconds))
    until "$@"; do
        if ((SECONDS >= deadline)); then
            echo "${0##*/}: no $what within $seconds s" >&2
            return 1
        fi
        sleep 0.1
    done
}

# start_xvfb LOG ARGS...: starts Xvfb on a display number it picks itself (other jobs on the
# machine share /tmp/.X11-unix, so a number found free can be taken before Xvfb binds it). Once
# the server accepts clients, xvfb_display holds its name (":N") and xvfb_pid its process.
start_xvfb() {
    local log=$1 fifo display
    shift
    fifo="$(mktemp -u)"
    mkfifo "$fifo"
    Xvfb -displayfd 3 "$@" -nolisten tcp 3>"$fifo" >"$log" 2>&1 &
    xvfb_pid=$!
    exec {fd}<"$fifo"
    rm -f "$fifo"
    # Xvfb writes the number once it listens.
    if ! read -r -t 30 display <&"$fd"; then
        exec {fd}<&-
        echo "${0##*/}: Xvfb did not start within 30 s: $(cat "$log")" >&2
        return 1
    fi
    exec {fd}<&-
    xvfb_display=":$display"
}
