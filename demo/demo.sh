#!/bin/bash
# demo/demo.sh BUILD_DIR [--screenshots DIR] [--home DIR] [--headless]
#
# Starts the app from BUILD_DIR against a local demo service: three company
# dashboards at https://<label>.tavo.test and an update service that offers
# the next version, built from the same sources, packed and signed by
# tools/tavo-publish with the demo key. Everything runs in the end-to-end
# tests' sandbox (tests/e2e/helpers/sandbox.sh: private network, mounts and
# processes, a test CA); nothing on the machine is changed for good, and
# Ctrl+C ends it all.
#
# With a display ($DISPLAY reachable) the window opens there; the demo ends
# when the window is closed. Without one (a server, CI, or --headless) the
# app runs on a virtual screen: the demo goes from the Start Page to a
# dashboard and installs the update from its bar by itself, saves a
# screenshot of each step, prints where they are and ends. --screenshots DIR
# puts them in DIR (default BUILD_DIR/demo-screenshots) and, with a display,
# has the demo take the first two steps in the window, too.
#
#   --home DIR   the app's home folder (its remembered company, window state,
#                log and downloads), kept after the demo; default: a
#                temporary one
#
# Needs root (namespaces, port 443). Run by `./dev demo`.
set -euo pipefail

prog=demo.sh
here=$(cd "$(dirname "$(readlink -f "$0")")" && pwd)
src=$(dirname "$here")

die() {
  echo "$prog: $*" >&2
  exit 1
}

usage() {
  sed -n '2p' "$0" | sed 's/^# //'
}

build='' shots='' home='' headless=0
while (($#)); do
  case $1 in
    --screenshots) shots=${2:?--screenshots needs a folder}; shift 2 ;;
    --home) home=${2:?--home needs a folder}; shift 2 ;;
    --headless) headless=1; shift ;;
    -h | --help) usage; exit 0 ;;
    -*) usage >&2; die "unknown option $1" ;;
    *) [[ -z $build ]] || { usage >&2; die "one build folder only"; }; build=$1; shift ;;
  esac
done
[[ -n $build ]] || { usage >&2; exit 2; }
[[ $EUID -eq 0 ]] || die "needs root for its private namespaces: sudo $0 $*"

build=$(realpath "$build")
app=$build/src/lib/tavo-desktop
[[ -x $app ]] || die "no program at $app: build first (cmake --build $build)"
konfig=$build/generated/tavo/konfiguration.h
if ! grep -q 'SERVICE_DOMAIN = "tavo.test"' "$konfig" || ! grep -q 'DEMO_SCHLUESSEL = true' "$konfig"; then
  die "$build is not built for the demo: it needs the default SERVICE_DOMAIN (tavo.test) and the demo key"
fi
python=$(command -v python3) || die "python3 is not installed"

# --- the update: the same sources as the next patch version -------------------------------
version=$("$app" --version)
version=${version##* }
[[ $version =~ ^([0-9]+)\.([0-9]+)\.([0-9]+)$ ]] || die "unexpected version \"$version\" of $app"
next=${BASH_REMATCH[1]}.${BASH_REMATCH[2]}.$((BASH_REMATCH[3] + 1))
cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
update_build=$build/demo-update
echo "== building version $next for the demo's update service in $update_build"
[[ -x $update_build/src/lib/tavo-desktop ]] || echo "   (the first time, about as long as the app's build)"
mkdir -p "$update_build"
{
  cmake -S "$src" -B "$update_build" -G "$(cache_value CMAKE_GENERATOR)" \
    -DCMAKE_BUILD_TYPE="$(cache_value CMAKE_BUILD_TYPE)" -DTAVO_TESTS=OFF \
    -DTAVO_TEST_VERSION="$next" &&
    cmake --build "$update_build" --target tavo-desktop -j "${TAVO_DEMO_JOBS:-2}"
} >"$update_build/demo-build.log" 2>&1 ||
  { tail -n 40 "$update_build/demo-build.log" >&2; die "building $next failed: $update_build/demo-build.log"; }
update=$update_build/src/lib/tavo-desktop
[[ $("$update" --version) == "tavo-desktop $next" ]] || die "$update is not version $next"

# --- display: the user's own, or a virtual one -----------------------------------------
# Inside the sandbox only the socket file /tmp/.X11-unix/X<n> leads to the
# display (the abstract socket belongs to this network namespace), and the
# server wants the user's cookie: $XAUTHORITY, else ~/.Xauthority of the user
# who ran sudo.
xauthority=${XAUTHORITY:-}
if [[ -z $xauthority && -n ${SUDO_USER:-} ]]; then
  xauthority=$(getent passwd "$SUDO_USER" | cut -d: -f6)/.Xauthority
fi
[[ -n $xauthority ]] || xauthority=$HOME/.Xauthority
[[ -f $xauthority ]] || xauthority=
window=0
if ((!headless)) && [[ -n ${DISPLAY:-} ]]; then
  if [[ $DISPLAY =~ ^:([0-9]+)(\.[0-9]+)?$ && -S /tmp/.X11-unix/X${BASH_REMATCH[1]} ]] &&
    DISPLAY=$DISPLAY XAUTHORITY=$xauthority timeout 10 xdotool getdisplaygeometry >/dev/null 2>&1; then
    window=1
  else
    echo "== cannot use DISPLAY=$DISPLAY from the sandbox (only a local display with a socket" \
      "file in /tmp/.X11-unix is reachable): running on a virtual screen"
  fi
fi

args=(--app "$build" --update "$update_build" --update-version "$next"
  --publish "$src/tools/tavo-publish" --key "$here/schluessel/demo.key")
if ((window)); then
  export TAVO_E2E_HOST_DISPLAY=$DISPLAY TAVO_E2E_XAUTHORITY=$xauthority
  [[ -z $shots ]] || args+=(--tour "$(realpath -m "$shots")")
  echo "== starting the demo in a window on $DISPLAY"
else
  unset TAVO_E2E_HOST_DISPLAY TAVO_E2E_XAUTHORITY
  args+=(--tour "$(realpath -m "${shots:-$build/demo-screenshots}")" --tour-update --tour-only)
  echo "== starting the demo on a virtual screen (no display)"
fi
[[ -z $home ]] || args+=(--home "$(realpath -m "$home")")
[[ -z ${SUDO_UID:-} ]] || args+=(--owner "$SUDO_UID:${SUDO_GID:-$SUDO_UID}")

# The demo service's hosts, for the sandbox's hosts file and certificate.
TAVO_E2E_EXTRA_HOSTS=$(PYTHONDONTWRITEBYTECODE=1 "$python" -c \
  'import sys; sys.path.insert(0, sys.argv[1]); import demodienst; print(*demodienst.HOSTS)' "$here")
export TAVO_E2E_EXTRA_HOSTS PYTHONDONTWRITEBYTECODE=1  # no caches in the source tree
exec "$src/tests/e2e/helpers/sandbox.sh" "$python" "$here/ablauf.py" "${args[@]}"
