#!/bin/bash
# sandbox.sh COMMAND [ARG...]
#
# Runs COMMAND in a throwaway desktop and removes it afterwards, whatever happens:
# - own PID, mount and network namespaces. Only loopback exists (127.0.0.1 and
#   127.0.0.2: WebKit's resolver wants an address besides 127.0.0.1 before it
#   answers with IPv4 at all); a hosts file sends every test name to 127.0.0.1;
#   the resolver asks 127.0.0.1 only. When COMMAND ends, every process started
#   inside ends with it (the PID namespace goes away).
# - a test CA made now, a server certificate for the test names, and the system
#   bundle plus that CA bind-mounted over /etc/ssl/certs/ca-certificates.crt
#   (glib-networking ignores SSL_CERT_FILE; curl and Python read the same file).
# - a desktop, chosen by TAVO_E2E_DESKTOP:
#   xvfb (the default): Xvfb on a free display with openbox as window
#     manager; X sockets on a private tmpfs; a private session bus
#     (dbus-run-session) around COMMAND.
#   gnome: a headless GNOME Shell on Wayland (1920x1080, with Xwayland) in a
#     session mode without the overview, on a private session bus and an
#     empty stand-in system bus, with a private /tmp (Xwayland's lock files)
#     that holds what the run names under the machine's /tmp (a checkout or
#     build there, the working folder, TMPDIR).
#     COMMAND gets WAYLAND_DISPLAY and GDK_BACKEND=wayland, and DISPLAY and
#     XAUTHORITY of Xwayland. TAVO_E2E_GNOME_UNSAFE=1 starts the shell in its
#     unsafe mode (its Eval call answers), for tests that must do what only
#     the shell can (mint an activation token, resize a window).
# - a temporary HOME with the XDG folders, a download folder named in
#   user-dirs.dirs, and stand-in default handlers for http, https, mailto and
#   tel that append every address they are given to one file.
#
# COMMAND sees HOME, XDG_*, DISPLAY and
#   TAVO_E2E_DESKTOP    xvfb or gnome
#   TAVO_E2E_DIR        the sandbox's work folder (private tmpfs)
#   TAVO_E2E_CA         the test CA's certificate
#   TAVO_E2E_CERT, TAVO_E2E_KEY   certificate and key for all test names
#   TAVO_E2E_HOSTS      the test names, blank-separated
#   TAVO_E2E_OPENED     the stand-in handlers' file, one address per line
#   TAVO_E2E_DOWNLOADS  the XDG download folder
#   PYTHONPATH          starting with this folder, so that a Python COMMAND
#                       imports the shared helpers (harness, dienst, webdriver,
#                       feind_adressen) by name
# TAVO_E2E_SCREEN=WIDTHxHEIGHT sets the size of Xvfb's screen or of the
# shell's monitor (1920x1080 unless set).
# TAVO_E2E_EXTRA_HOSTS (blank-separated) adds names; TAVO_E2E_KEEP=1 keeps the
# work folder on disk for inspection. TAVO_E2E_HOST_DISPLAY=:N puts COMMAND on
# that existing display instead of Xvfb + openbox (its socket file must be in
# /tmp/.X11-unix; TAVO_E2E_XAUTHORITY names its cookie file, if it needs one).
# TAVO_E2E_RUNTIME_KEEP lists what the desktop put into XDG_RUNTIME_DIR
# (blank-separated names), which a test must leave there.
# Needs root. Exits with COMMAND's status.
set -euo pipefail

if [[ "${TAVO_E2E_SANDBOX:-}" != inside ]]; then
  if [[ $# -eq 0 ]]; then
    echo "usage: $0 COMMAND [ARG...]" >&2
    exit 2
  fi
  if [[ $EUID -ne 0 ]]; then
    echo "sandbox.sh: needs root (namespaces, mounts, port 443)" >&2
    exit 1
  fi
  export TAVO_E2E_SANDBOX=inside
  # --kill-child: should this outer process be killed, the inner script still
  # gets SIGTERM and tears down.
  exec unshare --pid --fork --kill-child=SIGTERM --mount-proc --mount --net \
    --propagation private -- "$0" "$@"
fi

# From here on: PID 1 of the new namespaces.
t0=$(date +%s%N)
ulimit -c 0  # some tests make the app abort on purpose

desktop=${TAVO_E2E_DESKTOP:-xvfb}
screen=${TAVO_E2E_SCREEN:-1920x1080}
[[ $screen =~ ^[0-9]+x[0-9]+$ ]] || { echo "sandbox.sh: TAVO_E2E_SCREEN must be like 1366x768, not $screen" >&2; exit 2; }
case $desktop in
  xvfb | gnome) ;;
  *)
    echo "sandbox.sh: TAVO_E2E_DESKTOP must be xvfb or gnome, not $desktop" >&2
    exit 2
    ;;
esac
if [[ $desktop == gnome && -n ${TAVO_E2E_HOST_DISPLAY:-} ]]; then
  echo "sandbox.sh: TAVO_E2E_HOST_DISPLAY works with the xvfb desktop only" >&2
  exit 2
fi

# The programs the desktop needs: a missing one fails the run here, loudly,
# rather than as a desktop that never comes up.
if [[ $desktop == gnome ]]; then
  programs=(gnome-shell Xwayland dbus-daemon gdbus xdotool)
elif [[ -n ${TAVO_E2E_HOST_DISPLAY:-} ]]; then
  programs=(dbus-run-session xdotool)
else
  programs=(Xvfb openbox dbus-run-session)
fi
missing=()
for p in "${programs[@]}"; do
  # type -P names a file that is there but cannot run, too.
  found=$(type -P "$p") && [[ -f $found && -x $found ]] || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "sandbox.sh: the $desktop desktop needs ${missing[*]}, not installed here (./dev deps installs it)" >&2
  exit 1
fi

# The entries of the machine's /tmp that hold a path the run names: a
# checkout or build folder under /tmp (the command, its arguments, the
# working folder, the programs and folders handed over in the environment),
# TMPDIR, a kept work folder.
declare -A tmp_entries=()
note_tmp_paths() {
  local value part entry
  for value in "$@"; do
    local parts=()
    IFS=: read -r -a parts <<<"$value" || true
    for part in "${parts[@]}"; do
      [[ $part == /tmp/* ]] || continue
      entry=${part#/tmp/}
      entry=${entry%%/*}
      # Not the X server's lock files and sockets, which are the point of a
      # private /tmp.
      [[ -n $entry && $entry != . && $entry != .. && $entry != .X11-unix && ! $entry =~ ^\.X[0-9]+-lock$ ]] ||
        continue
      tmp_entries[$entry]=1
    done
  done
}

keep=${TAVO_E2E_KEEP:-}
[[ -z $keep ]] || W=$(mktemp -d "${TMPDIR:-/tmp}/tavo-e2e.XXXXXX")
if [[ $desktop == gnome ]]; then
  # Xwayland takes the first display whose /tmp/.X<n>-lock it may claim, and
  # would take the machine's lock files for stale ones (their processes are
  # outside this PID namespace): it gets a /tmp of its own. What the run
  # needs of the machine's /tmp stays reachable under its name, bound into
  # the private one through a descriptor opened before /tmp is covered.
  note_tmp_paths "$0" "$(readlink -f "$0")" "$PWD" "$(pwd -P)" "${W:-}" "${TMPDIR:-}"
  for a in "$@"; do note_tmp_paths "$a" "$(readlink -m -- "$a")"; done
  while IFS= read -r -d '' variable; do note_tmp_paths "${variable#*=}"; done < <(env -0)
  exec {tmpfd}</tmp
  mount -t tmpfs -o mode=1777 tavo-e2e-tmp /tmp
  for entry in "${!tmp_entries[@]}"; do
    from=/proc/self/fd/$tmpfd/$entry
    if [[ -L $from ]]; then
      ln -s -- "$(readlink -- "$from")" "/tmp/$entry"
    elif [[ -d $from ]]; then
      mkdir -- "/tmp/$entry"
      mount --no-canonicalize --bind "$from" "/tmp/$entry"
    elif [[ -e $from ]]; then
      : >"/tmp/$entry"
      mount --no-canonicalize --bind "$from" "/tmp/$entry"
    fi
  done
  exec {tmpfd}<&-
fi
[[ -n $keep ]] || W=$(mktemp -d "${TMPDIR:-/tmp}/tavo-e2e.XXXXXX")
if [[ -z $keep ]]; then
  # Private and gone with the namespace, even after a SIGKILL; only the empty
  # mount point is left to remove.
  mount -t tmpfs -o mode=0755 tavo-e2e "$W"
fi

pids=()  # started here, stopped in reverse order
# shellcheck disable=SC2317  # reached through the trap
cleanup() {
  local rc=$?
  trap - EXIT TERM INT HUP
  set +e
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill -TERM "${pids[i]}" 2>/dev/null; done
  for _ in $(seq 50); do
    local alive=0
    for p in "${pids[@]}"; do kill -0 "$p" 2>/dev/null && alive=1; done
    ((alive)) || break
    sleep 0.1
  done
  for p in "${pids[@]}"; do kill -KILL "$p" 2>/dev/null; done
  if [[ -n $keep ]]; then
    echo "sandbox.sh: work folder kept: $W" >&2
  else
    cd /
    umount -l "$W" && rmdir "$W"
  fi
  exit "$rc"
}
trap cleanup EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
trap 'exit 129' HUP

fail() {
  echo "sandbox.sh: $*" >&2
  exit 1
}

mkdir -p "$W"/{tls,etc,logs,bin,run}

# --- network: loopback only -------------------------------------------------
ip link set lo up
ip addr add 127.0.0.2/8 dev lo

names=(tavo.test werkhof.tavo.test muster.tavo.test a.b.tavo.test
  fremd.example evil.example cdn.example
  tavo.test.evil.example werkhof.tavo.test.evil.example
  tavo.localhost tavo.localhost.evil.example)
# shellcheck disable=SC2206  # word splitting wanted
names+=(${TAVO_E2E_EXTRA_HOSTS:-})

{
  echo "127.0.0.1 localhost"
  echo "::1 localhost ip6-localhost ip6-loopback"
  # IPv4 only: with no IPv6 address besides ::1, WebKit's resolver would skip
  # IPv6 answers anyway, while curl would try them first.
  for n in "${names[@]}"; do echo "127.0.0.1 $n"; done
} >"$W/etc/hosts"
echo "nameserver 127.0.0.1" >"$W/etc/resolv.conf"
mount --bind "$W/etc/hosts" /etc/hosts
mount --bind "$W/etc/resolv.conf" /etc/resolv.conf

# --- TLS: a CA of our own and one certificate for all names -----------------
(
  san="subjectAltName=DNS:*.tavo.test,IP:127.0.0.1"
  for n in "${names[@]}"; do san+=",DNS:$n"; done
  cd "$W/tls"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
    -keyout ca.key -out ca.pem -days 2 -subj "/CN=TaVo E2E Test CA" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign"
  openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
    -keyout server.key -out server.csr -subj "/CN=tavo.test"
  printf '%s\n' "basicConstraints=critical,CA:FALSE" "keyUsage=critical,digitalSignature" \
    "extendedKeyUsage=serverAuth" "$san" >server.ext
  openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -set_serial "0x$(openssl rand -hex 8)" \
    -days 2 -extfile server.ext -out server.pem
) >"$W/logs/openssl.log" 2>&1 || fail "openssl failed: $(cat "$W/logs/openssl.log")"
cat /etc/ssl/certs/ca-certificates.crt "$W/tls/ca.pem" >"$W/etc/ca-certificates.crt"
mount --bind "$W/etc/ca-certificates.crt" /etc/ssl/certs/ca-certificates.crt

# --- home, XDG folders, stand-in default handlers ---------------------------
H="$W/home"
mkdir -p "$H"/{.config,.local/state,.local/share/applications,.cache,Herunterladen} "$W/run/user"
chmod 0700 "$W/run/user"
# A German folder name, so an app that ignores user-dirs.dirs and falls back
# to ~/Downloads is caught.
# shellcheck disable=SC2016  # $HOME is for GLib to expand
echo 'XDG_DOWNLOAD_DIR="$HOME/Herunterladen"' >"$H/.config/user-dirs.dirs"

opened="$W/opened.txt"
: >"$opened"
cat >"$W/bin/record-open" <<EOF
#!/bin/sh
# Stand-in for the desktop's browser, mail program and telephone handler.
for a in "\$@"; do printf '%s\n' "\$a" >>'$opened'; done
EOF
chmod 0755 "$W/bin/record-open"
schemes=(http https mailto tel)
{
  echo "[Desktop Entry]"
  echo "Type=Application"
  echo "Name=TaVo E2E Opener"
  echo "Exec=$W/bin/record-open %u"
  echo "NoDisplay=true"
  printf 'MimeType='
  printf 'x-scheme-handler/%s;' "${schemes[@]}"
  echo
} >"$H/.local/share/applications/tavo-e2e-opener.desktop"
{
  echo "[Default Applications]"
  for s in "${schemes[@]}"; do echo "x-scheme-handler/$s=tavo-e2e-opener.desktop"; done
} >"$H/.config/mimeapps.list"

# --- X: Xvfb on a free display, openbox -------------------------------------
xauthority=
if [[ $desktop == gnome ]]; then
  display=  # Xwayland's, once the shell runs (below)
elif [[ -n ${TAVO_E2E_HOST_DISPLAY:-} ]]; then
  # The caller's own display. Its abstract socket belongs to the caller's
  # network namespace, so only the socket file in the real /tmp/.X11-unix
  # reaches it, and the server wants the caller's cookie.
  display=$TAVO_E2E_HOST_DISPLAY
  [[ $display =~ ^:([0-9]+)(\.[0-9]+)?$ ]] || fail "TAVO_E2E_HOST_DISPLAY must be a local display like :0, not $display"
  [[ -S /tmp/.X11-unix/X${BASH_REMATCH[1]} ]] || fail "display $display has no socket /tmp/.X11-unix/X${BASH_REMATCH[1]}"
  xauthority=${TAVO_E2E_XAUTHORITY:-}
  DISPLAY=$display XAUTHORITY=$xauthority timeout 10 xdotool getdisplaygeometry >/dev/null 2>"$W/logs/display.log" ||
    fail "cannot reach display $display from the sandbox: $(cat "$W/logs/display.log")"
else
  [[ -d /tmp/.X11-unix ]] || mkdir -m 1777 /tmp/.X11-unix
  mount -t tmpfs -o mode=1777 tavo-e2e-x11 /tmp/.X11-unix
  # Lock files would go to the shared /tmp; the sockets are private anyway
  # (tmpfs above, abstract sockets per network namespace).
  Xvfb -displayfd 3 -nolock -nolisten tcp -screen 0 "${screen}x24" \
    3>"$W/run/display" >"$W/logs/xvfb.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 200); do
    grep -q . "$W/run/display" 2>/dev/null && break
    kill -0 "${pids[-1]}" 2>/dev/null || fail "Xvfb did not start: $(cat "$W/logs/xvfb.log")"
    sleep 0.05
  done
  display=":$(head -n1 "$W/run/display")"
  [[ $display =~ ^:[0-9]+$ ]] || fail "Xvfb gave no display number"

  DISPLAY=$display openbox --sm-disable --startup "touch $W/run/openbox-ready" \
    >"$W/logs/openbox.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 200); do
    [[ -e $W/run/openbox-ready ]] && break
    kill -0 "${pids[-1]}" 2>/dev/null || fail "openbox did not start: $(cat "$W/logs/openbox.log")"
    sleep 0.05
  done
  [[ -e $W/run/openbox-ready ]] || fail "openbox did not get ready"
fi

# --- environment of COMMAND --------------------------------------------------
unset WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS XAUTHORITY SESSION_MANAGER \
  XDG_SESSION_TYPE XDG_CURRENT_DESKTOP DESKTOP_SESSION LC_ALL
export HOME=$H LANG=C.UTF-8
[[ -z $display ]] || export DISPLAY=$display
[[ -z $xauthority ]] || export XAUTHORITY=$xauthority
export XDG_CONFIG_HOME=$H/.config XDG_STATE_HOME=$H/.local/state XDG_DATA_HOME=$H/.local/share \
  XDG_CACHE_HOME=$H/.cache XDG_RUNTIME_DIR=$W/run/user \
  XDG_DATA_DIRS=/usr/local/share:/usr/share XDG_CONFIG_DIRS=/etc/xdg
export GDK_BACKEND=x11 NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory
export TAVO_E2E_DESKTOP=$desktop TAVO_E2E_DIR=$W TAVO_E2E_CA=$W/tls/ca.pem TAVO_E2E_CERT=$W/tls/server.pem \
  TAVO_E2E_KEY=$W/tls/server.key TAVO_E2E_HOSTS="${names[*]}" TAVO_E2E_OPENED=$opened \
  TAVO_E2E_DOWNLOADS=$H/Herunterladen
helpers=$(dirname "$(readlink -f "$0")")
export PYTHONPATH=$helpers${PYTHONPATH:+:$PYTHONPATH}

# The session bus listens inside the work folder (the stock configuration
# puts its socket into the shared /tmp) and starts no services of the system.
cat >"$W/etc/session-bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:dir=$W/run/user</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF

# --- GNOME Shell --------------------------------------------------------------
if [[ $desktop == gnome ]]; then
  # Its session bus is the one COMMAND gets, so it starts here, not with
  # dbus-run-session around COMMAND.
  dbus-daemon --config-file="$W/etc/session-bus.conf" --nofork --print-address=3 \
    3>"$W/run/session-bus" >"$W/logs/session-bus.log" 2>&1 &
  pids+=($!)
  # The shell does not start without a system bus; an empty one will do.
  sed -e 's|<type>session</type>|<type>system</type>|' \
    -e "s|<listen>.*</listen>|<listen>unix:path=$W/run/system-bus</listen>|" \
    "$W/etc/session-bus.conf" >"$W/etc/system-bus.conf"
  dbus-daemon --config-file="$W/etc/system-bus.conf" --nofork >"$W/logs/system-bus.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 200); do
    grep -q . "$W/run/session-bus" 2>/dev/null && [[ -S $W/run/system-bus ]] && break
    sleep 0.05
  done
  [[ -S $W/run/system-bus ]] || fail "the stand-in system bus did not start: $(cat "$W/logs/system-bus.log")"
  DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$W/run/session-bus")
  [[ -n $DBUS_SESSION_BUS_ADDRESS ]] || fail "the session bus did not start: $(cat "$W/logs/session-bus.log")"
  export DBUS_SESSION_BUS_ADDRESS DBUS_SYSTEM_BUS_ADDRESS=unix:path=$W/run/system-bus

  # Without the overview the shell starts on the desktop, and new windows
  # get the focus as on a user's desktop.
  mkdir -p "$W/share/gnome-shell/modes" /tmp/.X11-unix
  chmod 1777 /tmp/.X11-unix
  echo '{ "parentMode": "user", "hasOverview": false }' >"$W/share/gnome-shell/modes/tavo-test.json"
  shell_args=(--headless --wayland --virtual-monitor "$screen" --mode=tavo-test)
  [[ ${TAVO_E2E_GNOME_UNSAFE:-} != 1 ]] || shell_args+=(--unsafe-mode)
  XDG_DATA_DIRS=$W/share:$XDG_DATA_DIRS gnome-shell "${shell_args[@]}" \
    >"$W/logs/gnome-shell.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 600); do
    gdbus call --session -d org.gnome.Shell -o /org/gnome/Shell \
      -m org.freedesktop.DBus.Properties.Get org.gnome.Shell ShellVersion >/dev/null 2>&1 && break
    kill -0 "${pids[-1]}" 2>/dev/null || fail "GNOME Shell did not start: $(tail -n 40 "$W/logs/gnome-shell.log")"
    sleep 0.1
  done
  gdbus call --session -d org.gnome.Shell -o /org/gnome/Shell \
    -m org.freedesktop.DBus.Properties.Get org.gnome.Shell ShellVersion >/dev/null 2>&1 ||
    fail "GNOME Shell did not answer: $(tail -n 40 "$W/logs/gnome-shell.log")"
  export WAYLAND_DISPLAY=wayland-0 GDK_BACKEND=wayland
  [[ -S $XDG_RUNTIME_DIR/$WAYLAND_DISPLAY ]] || fail "GNOME Shell has no socket $WAYLAND_DISPLAY"
  # Xwayland, for X11 clients (and tools) beside the Wayland ones.
  for _ in $(seq 200); do
    sockets=(/tmp/.X11-unix/X*)
    auth=("$XDG_RUNTIME_DIR"/.mutter-Xwaylandauth.*)
    [[ -S ${sockets[0]} && -f ${auth[0]} ]] && break
    sleep 0.05
  done
  [[ -S ${sockets[0]} && -f ${auth[0]} ]] || fail "Xwayland did not start: $(tail -n 40 "$W/logs/gnome-shell.log")"
  display=":${sockets[0]##*/X}"
  export DISPLAY=$display XAUTHORITY=${auth[0]}
  for _ in $(seq 200); do
    timeout 5 xdotool getdisplaygeometry >/dev/null 2>&1 && break
    sleep 0.05
  done
  keep_runtime=$(find "$XDG_RUNTIME_DIR" -mindepth 1 -maxdepth 1 -printf '%f ')
  export TAVO_E2E_RUNTIME_KEEP=$keep_runtime
fi

t1=$(date +%s%N)
printf 'sandbox.sh: ready after %d ms, %s desktop on display %s\n' $(((t1 - t0) / 1000000)) "$desktop" "$display" >&2

if [[ $desktop == gnome ]]; then
  "$@" <&0 &
else
  # <&0: keep stdin (a background job would get /dev/null), for interactive use.
  dbus-run-session --config-file="$W/etc/session-bus.conf" -- "$@" <&0 &
fi
pids+=($!)
set +e
wait "${pids[-1]}"
exit $?
