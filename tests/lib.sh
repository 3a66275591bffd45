# shellcheck shell=bash
# Shared by the shell runners (tests/ship/run, tests/ship/arch, tests/fleet/run, tests/boot/run,
# bench/run, bench/fleet, scripts/demo); source it, do not run it. Needs bash 5 (EPOCHREALTIME).
# Runners count results only through these functions.
#
#   pass DESC, fail DESC [DETAIL...], check DESC COMMAND...
#                       one "ok   DESC" / "FAIL DESC" line each, counted in passed/failed
#   count_run DESC RAN BAD
#                       a suite run by another runner (RAN tests, BAD of them failed): one
#                       line, and RAN - BAD passed and BAD failed added to the counts
#   finish NAME         prints "NAME: N passed, M failed"; status 0 only when nothing failed
#   wait_until SECONDS COMMAND...
#                       runs COMMAND until it succeeds or SECONDS (decimals allowed) have
#                       passed; the status of its last run. Waits never sleep a fixed time
#                       and then look: a busy machine only makes them take longer.
#   sim_url OUT PID [SECONDS]
#                       waits until the simulator PID, started with --listen HOST:0 and its
#                       stdout in OUT, listens; prints the URL it announced. Fails (printing
#                       nothing) when it exits first or SECONDS (default 20) pass.

passed=0
failed=0

pass() {
  passed=$((passed + 1))
  echo "ok   $1"
}

fail() {
  failed=$((failed + 1))
  echo "FAIL $1"
  shift
  [ $# -eq 0 ] || printf '     %s\n' "$@"
}

check() {
  local desc=$1
  shift
  if "$@"; then pass "$desc"; else fail "$desc"; fi
}

count_run() {
  local desc=$1 ran=$2 bad=$3
  passed=$((passed + ran - bad))
  failed=$((failed + bad))
  if [ "$bad" -eq 0 ]; then
    echo "ok   $desc: $ran of $ran passed"
  else
    echo "FAIL $desc: $bad of $ran failed"
  fi
}

finish() {
  echo "$1: $passed passed, $failed failed"
  [ "$failed" -eq 0 ]
}

# Microseconds on the wall clock, whatever the locale's decimal sign.
now_us() { echo "${EPOCHREALTIME//[!0-9]/}"; }

# SECONDS with up to six decimals, as microseconds.
seconds_us() {
  local whole=${1%%.*} frac=
  [[ $1 == *.* ]] && frac=${1#*.}
  frac=${frac}000000
  echo $((10#${whole:-0} * 1000000 + 10#${frac:0:6}))
}

wait_until() {
  local deadline=$(($(now_us) + $(seconds_us "$1")))
  shift
  while :; do
    "$@" && return 0
    [ "$(now_us)" -lt "$deadline" ] || return 1
    sleep 0.05
  done
}

_sim_announced() { # OUT PID: the URL is there, or the simulator is gone
  [ -n "$(_sim_first_url "$1")" ] || ! kill -0 "$2" 2>/dev/null
}
_sim_first_url() { # only once the line is whole
  [ "$(wc -l <"$1" 2>/dev/null)" -ge 1 ] 2>/dev/null || return 0
  sed -n '1s/^zefra-local-api-sim listening on \(http:[^[:space:]]*\)$/\1/p' "$1" 2>/dev/null
}

sim_url() {
  wait_until "${3:-20}" _sim_announced "$1" "$2"
  local url
  url=$(_sim_first_url "$1")
  [ -n "$url" ] || return 1
  echo "$url"
}
