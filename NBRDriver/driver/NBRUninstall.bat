#!/bin/sh
# Removes the discovery-protocol driver from the machine named by ORVIK_ROOT: stops and deletes the service
# "NBR" (its Parameters key goes with the service's key), removes the machine's own copy of nbr.sys and writes
# NBRUninstall.log into the folder given as the one argument (or goes on without it when the folder takes no
# file). Exits 1 when the service is still there afterwards.
root=${ORVIK_ROOT:-/var/lib/orvik}
system32="$root/drive_c/WINDOWS/system32"

host_path() {
    case "$1" in
    [Cc]:\\*) printf '%s/drive_c/%s' "$root" "$(printf '%s' "${1#??}" | sed 's/^\\//; s/\\/\//g')" ;;
    [Zz]:\\*) printf '%s' "$(printf '%s' "${1#??}" | sed 's/\\/\//g')" ;;
    *) printf '%s' "$1" ;;
    esac
}

dir=$(host_path "${1:-$(dirname "$0")}")
log="$dir/NBRUninstall.log"
# In a subshell: a failed redirection of ":" would end this shell.
(: >"$log") 2>/dev/null || log=/dev/null

say() { printf '%s\n' "$*" | tee -a "$log"; }

say "NBR driver removal $(date '+%Y-%m-%d %H:%M:%S')"
"$system32/sc.exe" stop NBR 2>&1 | tee -a "$log"
"$system32/sc.exe" delete NBR 2>&1 | tee -a "$log"
# The service goes once the driver host has stopped: waited for up to 30 seconds.
tries=0
while "$system32/sc.exe" qc NBR >/dev/null 2>&1; do
    [ "$tries" -lt 60 ] || { say "The service NBR was not deleted."; exit 1; }
    tries=$((tries + 1))
    sleep 0.5
done
# A drivers folder linked from elsewhere (a build tree) is not the machine's own copy.
driver="$system32/drivers/nbr.sys"
if [ -f "$driver" ] && ! [ -L "$driver" ] && ! [ -L "$system32/drivers" ]; then
    rm -f "$driver" && say "Removed $driver"
fi
say "NBR driver removed."
