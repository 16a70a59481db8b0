#!/bin/sh
# Installs the discovery-protocol driver into the machine named by ORVIK_ROOT: copies nbr.sys from the folder
# given as the one argument (a host path, a C:\ path or a Z:\ path) into System32\drivers, creates the kernel-driver
# service "NBR" (or sets the one already there to this driver) and its Parameters key with the driver's defaults
# where missing ("TransmitFrequency" and "HoldTime", 60 s each; a value already there is kept), and writes
# NBRInstall.log into that folder (or goes on without it when the folder takes no file). The first step that
# fails (the copy, the service's creation or setting, a registry read that finds anything but a missing value, a
# registry write) ends it with a message on standard error and exit code 1, as does a service missing at the end.
root=${ORVIK_ROOT:-/var/lib/orvik}
system32="$root/drive_c/WINDOWS/system32"
reg="$system32/reg.exe"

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
fail() {
    printf '%s\n' "$*" | tee -a "$log" >&2
    exit 1
}
# Runs a command with its output shown and logged; its exit status.
run() {
    output=$("$@" 2>&1)
    status=$?
    [ -z "$output" ] || say "$output"
    return "$status"
}

say "NBR driver installation $(date '+%Y-%m-%d %H:%M:%S')"
drivers="$system32/drivers"
# The driver host maps the installed nbr.sys: a new copy replaces it by rename, never by writing into it.
if ! [ "$dir/nbr.sys" -ef "$drivers/nbr.sys" ]; then
    copy="$drivers/.nbr.sys.$$"
    if ! { mkdir -p "$drivers" && cp "$dir/nbr.sys" "$copy" && mv -f "$copy" "$drivers/nbr.sys"; }; then
        rm -f "$copy"
        fail "nbr.sys could not be copied to $drivers."
    fi
    say "Copied nbr.sys to $drivers"
fi
# On a new installation over an old one the service is there already: it is set to this driver, whatever
# path and type it had.
image='System32\drivers\nbr.sys'
if ! run "$system32/sc.exe" create NBR binPath= "$image" type= kernel start= demand; then
    case $output in
    *'FAILED 1073:'*) run "$system32/sc.exe" config NBR binPath= "$image" type= kernel ||
        fail "The service NBR could not be set to $image." ;;
    *) fail "The service NBR could not be created." ;;
    esac
fi
parameters='HKLM\SYSTEM\CurrentControlSet\Services\NBR\Parameters'
run "$reg" add "$parameters" /f || fail "The key $parameters could not be written."

# True when the value is there, false when reg finds no such value; any other failure of reg ends the script.
has_value() {
    answer=$("$reg" query "$parameters" /v "$1" 2>&1) && return 0
    [ "$answer" = 'ERROR: The system was unable to find the specified registry key or value.' ] && return 1
    fail "The value $1 under $parameters could not be read: $answer"
}

# The driver's own defaults, written where missing so that readers of the registry see the values in use.
for default in TransmitFrequency=60 HoldTime=60; do
    name=${default%=*}
    has_value "$name" || run "$reg" add "$parameters" /v "$name" /t REG_DWORD /d "${default#*=}" /f ||
        fail "The value $name under $parameters could not be written."
done
"$system32/sc.exe" qc NBR >/dev/null 2>&1 || fail "The service NBR was not created."
say "NBR driver installed."
