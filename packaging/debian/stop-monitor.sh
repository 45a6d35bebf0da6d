# Stops every running printer-monitor of this package, whoever started it
# (systemd, or an administrator by hand on a machine without systemd): a
# process whose executable is the installed program, or was until the
# program was deleted. Only those processes get a signal, by PID: SIGTERM,
# then SIGKILL to any left after 5 s.
stop_monitor_processes() {
    monitor=@VELQOR_BIN_DIR@/printer-monitor
    pids=$(monitor_pids "$monitor")
    [ -n "$pids" ] || return 0
    # shellcheck disable=SC2086
    kill -TERM $pids 2>/dev/null || true
    tries=0
    while [ "$tries" -lt 50 ]; do
        pids=$(monitor_pids "$monitor")
        [ -n "$pids" ] || return 0
        sleep 0.1
        tries=$((tries + 1))
    done
    # shellcheck disable=SC2086
    kill -KILL $pids 2>/dev/null || true
}

# The PIDs of the running processes whose executable is $1.
monitor_pids() {
    for exe in /proc/[0-9]*/exe; do
        target=$(readlink "$exe" 2>/dev/null) || continue
        if [ "$target" = "$1" ] || [ "$target" = "$1 (deleted)" ]; then
            pid=${exe#/proc/}
            echo "${pid%/exe}"
        fi
    done
}
