#!/usr/bin/env bash
# The build-time settings are checked when the build is configured: each
# bad value stops with a message that says what is wrong, good values give
# the expected generated header.
set -uo pipefail
quellen=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A key pair of our own, in minisign's format; and one as other tools write
# it (114 bytes: the comment line one character longer).
minisign -G -W -p "$work/eigen.pub" -s "$work/eigen.key" >/dev/null 2>&1 || { echo "minisign missing"; exit 1; }
eigen=$(base64 -w0 "$work/eigen.pub")
lang=$(sed '1s/$/ /' "$work/eigen.pub" | base64 -w0)
kurz=$(head -c 100 "$work/eigen.pub" | base64 -w0)
drei=$( (cat "$work/eigen.pub"; echo extra) | base64 -w0)
# A record whose algorithm tag is not "Ed".
falsch_alg=$( (head -1 "$work/eigen.pub"; (printf 'XX'; sed -n 2p "$work/eigen.pub" | base64 -d | tail -c +3) | base64 -w0; echo) | base64 -w0)

fehler=0
n=0
probe() {  # probe <expect: ok|fehler> <text expected in output> <cmake args...>
  local erwartet=$1 text=$2
  shift 2
  n=$((n + 1))
  local dir="$work/b$n"
  local aus
  aus=$(cmake -S "$quellen/tests/konfiguration/probe" -B "$dir" -DTAVO_QUELLEN="$quellen" "$@" 2>&1)
  local rc=$?
  if [[ $erwartet == ok && $rc -ne 0 ]] || [[ $erwartet == fehler && $rc -eq 0 ]] || [[ $aus != *"$text"* ]]; then
    echo "FAIL: $* (rc=$rc, expected $erwartet with \"$text\")"
    echo "$aus" | tail -5
    fehler=$((fehler + 1))
  else
    echo "ok: $*"
  fi
}
header() { cat "$work/b$n/generated/tavo/konfiguration.h"; }
enthaelt() {
  if ! header | grep -qF -- "$1"; then
    echo "FAIL: generated header of case $n lacks: $1"
    fehler=$((fehler + 1))
  fi
}

probe ok "app id test.tavo.dashboard"
enthaelt 'APP_ID = "test.tavo.dashboard"'
enthaelt 'UPDATE_ENDPOINT = "https://tavo.test/desktop/latest.json"'
enthaelt 'VERSION = "1.0.1"'
enthaelt 'DEMO_SCHLUESSEL = true'

probe ok "app id com.example.dash.dashboard" -DSERVICE_DOMAIN=dash.example.com -DUPDATE_PUBLIC_KEY="$eigen"
enthaelt 'UPDATE_ENDPOINT = "https://dash.example.com/desktop/latest.json"'
enthaelt 'DEMO_SCHLUESSEL = false'
probe ok "" -DUPDATE_PUBLIC_KEY="$lang"

for domain in "" "Tavo.Test" "tavo" "https://tavo.test" "tavo..test" "-tavo.test" "tavo-.test" "tavo.test." "tavo.test/x" "tavo test" $'t\u00e4vo.test'; do
  probe fehler "SERVICE_DOMAIN" -DSERVICE_DOMAIN="$domain"
done
for key in "kein*base64" "$kurz" "$drei" "$falsch_alg" "$(printf 'x' | base64)"; do
  probe fehler "UPDATE_PUBLIC_KEY" -DUPDATE_PUBLIC_KEY="$key"
done

probe fehler "demo key" -DTAVO_RELEASE=ON -DSERVICE_DOMAIN=dash.example.com
probe fehler ".test name" -DTAVO_RELEASE=ON -DUPDATE_PUBLIC_KEY="$eigen"
probe fehler ".test name" -DTAVO_RELEASE=ON -DUPDATE_PUBLIC_KEY="$eigen" -DSERVICE_DOMAIN=dash.test
probe ok "" -DTAVO_RELEASE=ON -DUPDATE_PUBLIC_KEY="$eigen" -DSERVICE_DOMAIN=dash.example.com

echo "$((n - fehler)) passed, $fehler failed"
exit $((fehler > 0))
