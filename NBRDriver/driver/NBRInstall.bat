#!/bin/sh
# Installs the discovery-protocol driver into the machine named by ORVIK_ROOT: copies nbr.sys from the folder
# given as the one argument (a host path, a C:\ path or a Z:\ path) into System32\drivers, creates the kernel-driver
# service "NBR" and its Parameters key with the driver's defaults where missing ("TransmitFrequency" and
# "HoldTime", 60 s each; a value already there is kept), and writes NBRInstall.log into that folder (or goes on
# without it when the folder takes no file). Exits 1 when the service is missing afterwards.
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
log="$dir/NBRInstall.log"
# In a subshell: a failed redirection of ":" would end this shell.
(: >"$log") 2>/dev/null || log=/dev/null

say() { printf '%s\n' "$*" | tee -a "$log"; }

say "NBR driver installation $(date '+%Y-%m-%d %H:%M:%S')"
drivers="$system32/drivers"
mkdir -p "$drivers"
# The driver host maps the installed nbr.sys: a new copy replaces it by rename, never by writing into it.
if [ -f "$dir/nbr.sys" ] && ! [ "$dir/nbr.sys" -ef "$drivers/nbr.sys" ]; then
    copy="$drivers/.nbr.sys.$$"
    if cp "$dir/nbr.sys" "$copy" && mv -f "$copy" "$drivers/nbr.sys"; then
        say "Copied nbr.sys to $drivers"
    else
        rm -f "$copy"
        say "nbr.sys could not be copied to $drivers."
    fi
fi
"$system32/sc.exe" create NBR binPath= 'System32\drivers\nbr.sys' type= kernel start= demand 2>&1 | tee -a "$log"
parameters='HKLM\SYSTEM\CurrentControlSet\Services\NBR\Parameters'
"$system32/reg.exe" add "$parameters" /f 2>&1 | tee -a "$log"
# The driver's own defaults, written where missing so that readers of the registry see the values in use.
for default in TransmitFrequency=60 HoldTime=60; do
    name=${default%=*}
    "$system32/reg.exe" query "$parameters" /v "$name" >/dev/null 2>&1 ||
        "$system32/reg.exe" add "$parameters" /v "$name" /t REG_DWORD /d "${default#*=}" /f 2>&1 | tee -a "$log"
done
"$system32/sc.exe" qc NBR >/dev/null 2>&1 || { say "The service NBR was not created."; exit 1; }
say "NBR driver installed."
