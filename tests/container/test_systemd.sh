#!/usr/bin/env bash
# The daemon under a real systemd, booted in a throw-away container: the switches that
# install and remove its unit, start at readiness, stop with its stop event, a start that
# fails on its settings, then the Debian package. The provider simulator runs on the host in
# the container's network namespace only, so every exchange stays on the container's
# loopback.
#
#   test_systemd.sh --root DIR --daemon PellmorayD --deb PACKAGE.deb --simulator provider_sim.py
#                   --update-port N --heartbeat-port N
#
# DIR is a root made by container_build_root (scripts/systemd-container.sh); it is booted
# with --volatile=overlay, so nothing here changes it.
set -uo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
source "$ROOT/scripts/systemd-container.sh"

root= daemon= deb= simulator= update_port= heartbeat_port=
while [ $# -gt 0 ]; do
  case $1 in
    --root) root=$2 ;;
    --daemon) daemon=$2 ;;
    --deb) deb=$2 ;;
    --simulator) simulator=$2 ;;
    --update-port) update_port=$2 ;;
    --heartbeat-port) heartbeat_port=$2 ;;
    *) echo "test_systemd.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift 2
done
for v in root daemon deb simulator update_port heartbeat_port; do
  [ -n "${!v}" ] || { echo "test_systemd.sh: --${v//_/-} is missing" >&2; exit 2; }
done

UNIT=PellmorayDaemon
DIR=/srv/pellmoray               # the daemon installed by its own switch
PKG=/opt/pellmoray               # the daemon installed by the package
GOOD_INI='[CLIENT]\r\nAuthCode=ABCDEF123\r\n[ACCOUNT]\r\nAccount=kunde\r\nPasswd=geheim\r\nHeartBeat=1\r\n[DEBUG]\r\nDebug=15\r\n'
BAD_INI='[CLIENT]\r\nAuthCode=ABC123\r\n'
TITLE='Pellmoray-Quillet 3.0 (Build:3.0.0.176;Linux)'
WATCHDOG_DROPIN=/etc/systemd/system/$UNIT.service.d/watchdog.conf

work=$(mktemp -d /tmp/pellmoray-ct.XXXXXX)
simulator_pid=
failures=0

finish() {
  if [ -n "$simulator_pid" ]; then
    kill -TERM "$simulator_pid" 2>/dev/null
    wait "$simulator_pid" 2>/dev/null
  fi
  container_stop
  rm -rf "$work"
}
trap finish EXIT
# Ended by a signal, the EXIT trap still stops the container and the simulator.
trap 'exit 143' TERM
trap 'exit 130' INT

fail() {
  echo "  $*"
  return 1
}

# Polls a command until it succeeds: at most the given seconds, ten times a second.
wait_for() {  # seconds, command...
  local seconds=$1 i
  shift
  for ((i = 0; i < seconds * 10; i++)); do
    "$@" && return 0
    sleep 0.1
  done
  "$@"
}

# Every command inside is bounded, so a switch the daemon does not know (it then runs as
# the daemon) cannot hold the test.
in_ct() { timeout --kill-after=5 "${CT_COMMAND_SECONDS:-60}" nsenter -t "$CONTAINER_INIT" -a "$@"; }
prop() { in_ct systemctl show -P "$2" "$1"; }  # unit, property
write_ini() { printf "$2" | in_ct sh -c "cat > '$1' && chmod 600 '$1'"; }  # path, text
log_of() { in_ct cat "$1/PellmorayD.log" 2>/dev/null | tr -d '\r'; }
log_has() { log_of "$1" | grep -qF -- "$2"; }
journal_count() {  # text: entries of the unit's journal holding it
  in_ct journalctl -q -o cat -u "$UNIT" --no-pager | grep -cF -- "$1"
}

# -- checks of the daemon installed by its own switch

check_install_enables_without_starting() {
  in_ct mkdir -p "$DIR" && in_ct cp /mnt/pellmoray/PellmorayD "$DIR/" &&
    write_ini "$DIR/pellmoray.ini" "$GOOD_INI" || return 1
  local out
  out=$(in_ct "$DIR/PellmorayD" -install) || fail "INSTALL failed: $out" || return 1
  [ "$out" = "Service erfolgreich installiert" ] || fail "INSTALL said: $out" || return 1
  [ "$(in_ct systemctl is-enabled $UNIT)" = enabled ] || fail "not enabled" || return 1
  [ "$(prop $UNIT ActiveState)" = inactive ] || fail "started by INSTALL" || return 1
}

check_start_returns_at_ready() {
  in_ct systemctl start $UNIT || fail "systemctl start failed" || return 1
  [ "$(prop $UNIT ActiveState)/$(prop $UNIT SubState)" = active/running ] ||
    fail "state $(prop $UNIT ActiveState)/$(prop $UNIT SubState)" || return 1
  # Readiness is told after the start event, so the event is there when start returns.
  log_has "$DIR" "$TITLE gestartet." || fail "no start event: $(log_of "$DIR")" || return 1
}

status_names_the_address() { [[ $(prop $UNIT StatusText) == *"IP 192.0.2.20"* ]]; }
restarted_since() { [ "$(prop $UNIT NRestarts)" -gt "$1" ]; }  # count before
is_active() { [ "$(prop $UNIT ActiveState)" = active ]; }

check_registration_shows_in_status() {
  wait_for 20 log_has "$DIR" "Aktualisierung abgeschlossen." ||
    fail "no registration: $(log_of "$DIR")" || return 1
  wait_for 5 status_names_the_address || fail "status text: '$(prop $UNIT StatusText)'" ||
    return 1
  in_ct systemctl status --no-pager $UNIT | grep -F 'Status: "' | grep -qF "IP 192.0.2.20" ||
    fail "systemctl status shows no status: $(in_ct systemctl status --no-pager $UNIT)" ||
    return 1
}

check_watchdog_restarts_a_stalled_daemon() {
  local before restarts
  in_ct systemctl cat $UNIT | grep -q '^WatchdogSec=[1-9]' || fail "INSTALL wrote no watchdog" ||
    return 1
  # A short watchdog and a quick restart keep the check brief; the aborted daemon leaves no
  # core behind.
  in_ct mkdir -p "$(dirname $WATCHDOG_DROPIN)" &&
    printf '[Service]\nWatchdogSec=2s\nRestartSec=1s\nLimitCORE=0\n' |
    in_ct sh -c "cat > $WATCHDOG_DROPIN" && in_ct systemctl daemon-reload &&
    in_ct systemctl restart $UNIT || fail "restart with the short watchdog failed" || return 1
  before=$(prop $UNIT MainPID)
  restarts=$(prop $UNIT NRestarts)
  # Two and a half watchdog periods of a running loop: it is fed, nothing restarts.
  sleep 5
  [ "$(prop $UNIT MainPID)" = "$before" ] && ! restarted_since "$restarts" ||
    fail "restarted while its loop ran" || return 1
  # minbase has no kill program; the shell has it built in.
  in_ct sh -c "kill -STOP $before"
  wait_for 30 restarted_since "$restarts" || fail "no restart of the stopped daemon" || return 1
  wait_for 10 is_active || fail "not active again: $(prop $UNIT ActiveState)" || return 1
  [ "$(prop $UNIT MainPID)" != "$before" ] || fail "the same main process" || return 1
  in_ct journalctl -q -o cat -u $UNIT --no-pager | grep -qi "watchdog timeout" ||
    fail "the journal names no watchdog timeout" || return 1
  in_ct rm -f $WATCHDOG_DROPIN && in_ct systemctl daemon-reload && in_ct systemctl restart $UNIT
}

check_stop_logs_the_stop_event() {
  in_ct systemctl stop $UNIT || fail "systemctl stop failed" || return 1
  [ "$(prop $UNIT ActiveState)" = inactive ] || fail "still $(prop $UNIT ActiveState)" || return 1
  [ "$(prop $UNIT Result)" = success ] || fail "result $(prop $UNIT Result)" || return 1
  [ "$(log_of "$DIR" | tail -n 1 | cut -c 22-)" = "$TITLE beendet." ] ||
    fail "last line: $(log_of "$DIR" | tail -n 1)" || return 1
}

check_bad_client_code_fails_without_restart() {
  write_ini "$DIR/pellmoray.ini" "$BAD_INI" || return 1
  if in_ct systemctl start $UNIT 2>/dev/null; then
    fail "start succeeded"
    return 1
  fi
  local state
  state="$(prop $UNIT ActiveState) $(prop $UNIT Result) $(prop $UNIT ExecMainStatus) $(prop $UNIT NRestarts)"
  # "failed", not "activating (auto-restart)": 78 keeps systemd from trying again.
  [ "$state" = "failed exit-code 78 0" ] || fail "state, result, status, restarts: $state" ||
    return 1
  in_ct systemctl reset-failed $UNIT
  write_ini "$DIR/pellmoray.ini" "$GOOD_INI"
}

check_failure_is_one_journal_entry() {
  # The failed start above told its reason once, although standard error and syslog
  # both end in the journal.
  local n
  n=$(journal_count "Service fehlgeschlagen bei start:")
  [ "$n" = 1 ] || fail "the start failure is in the journal $n times" || return 1
}

check_permission_warning_once_per_start() {
  local n
  in_ct chmod 644 "$DIR/pellmoray.ini"
  in_ct systemctl start $UNIT && in_ct systemctl stop $UNIT || fail "start and stop failed" ||
    return 1
  in_ct chmod 600 "$DIR/pellmoray.ini"
  n=$(journal_count "chmod 600")
  [ "$n" = 1 ] || fail "the warning is in the journal $n times" || return 1
  in_ct journalctl -q -o cat -u $UNIT --no-pager | grep -F "chmod 600" | grep -qF "$DIR/pellmoray.ini" ||
    fail "the warning names no file" || return 1
}

check_uninstall_removes_the_unit() {
  in_ct "$DIR/PellmorayD" -uninstall -silent || fail "UNINSTALL failed" || return 1
  in_ct test ! -e /etc/systemd/system/$UNIT.service || fail "unit file left" || return 1
  [ "$(prop $UNIT LoadState)" = not-found ] || fail "unit still $(prop $UNIT LoadState)" ||
    return 1
}

# -- checks of the Debian package

check_package_installs_enabling_nothing() {
  in_ct env DEBIAN_FRONTEND=noninteractive dpkg -i "/mnt/pellmoray/$(basename "$deb")" \
    >"$work/dpkg.out" 2>&1 || fail "dpkg -i failed: $(cat "$work/dpkg.out")" || return 1
  [ "$(in_ct systemctl is-enabled $UNIT)" = disabled ] || fail "enabled by the package" ||
    return 1
  [ "$(prop $UNIT ActiveState)" = inactive ] || fail "started by the package" || return 1
  [ "$(in_ct stat -c %a /etc/pellmoray/pellmoray.ini)" = 600 ] || fail "settings not 0600" ||
    return 1
  # The shipped sample holds no client code: enabled unedited, the daemon would not start.
  local out code
  out=$(CT_COMMAND_SECONDS=10 in_ct $PKG/PellmorayD -check 2>&1)
  code=$?
  [ $code = 78 ] || fail "CHECK of the shipped sample ended with $code: $out" || return 1
  [[ $out == *"Client-Code [CLIENT] AuthCode in $PKG/pellmoray.ini fehlt"* ]] ||
    fail "CHECK of the shipped sample said: $out" || return 1
  write_ini /etc/pellmoray/pellmoray.ini "$GOOD_INI"
}

check_switch_runs_from_the_installed_folder() {
  local out
  out=$(CT_COMMAND_SECONDS=10 in_ct $PKG/PellmorayD -check 2>&1) || fail "CHECK failed: $out" || return 1
  [[ $out == *ABCDEF123* ]] || fail "CHECK shows no client code: $out" || return 1
  write_ini /etc/pellmoray/pellmoray.ini "$BAD_INI"
  out=$(CT_COMMAND_SECONDS=10 in_ct $PKG/PellmorayD -check 2>&1)
  local code=$?
  write_ini /etc/pellmoray/pellmoray.ini "$GOOD_INI"
  [ $code = 78 ] || fail "CHECK of a bad client code ended with $code" || return 1
  [[ $out == *"Prüfung fehlgeschlagen: Der Client-Code"* ]] || fail "CHECK said: $out" || return 1
  in_ct test ! -e $PKG/PellmorayD.log || fail "CHECK wrote the log" || return 1
  out=$(CT_COMMAND_SECONDS=10 in_ct $PKG/PellmorayD -version) || fail "VERSION failed" || return 1
  [[ $out == *Pellmoray-Quillet* ]] || fail "VERSION said: $out" || return 1
  out=$(CT_COMMAND_SECONDS=10 in_ct $PKG/PellmorayD -help) || fail "HELP failed" || return 1
  [[ $out == *-check* || $out == *CHECK* ]] || fail "HELP said: $out" || return 1
}

check_packaged_unit_starts_and_stops() {
  in_ct systemctl start $UNIT || fail "start failed: $(in_ct journalctl -u $UNIT -n 20 --no-pager)" ||
    return 1
  log_has $PKG "$TITLE gestartet." || fail "no start event" || return 1
  wait_for 20 log_has $PKG "Aktualisierung abgeschlossen." ||
    fail "no registration from the sandbox: $(log_of $PKG)" || return 1
  in_ct systemctl stop $UNIT || fail "stop failed" || return 1
  [ "$(prop $UNIT Result)" = success ] || fail "result $(prop $UNIT Result)" || return 1
  [ "$(log_of $PKG | tail -n 1 | cut -c 22-)" = "$TITLE beendet." ] ||
    fail "last line: $(log_of $PKG | tail -n 1)" || return 1
}

# -- the run

CHECKS=(
  check_install_enables_without_starting
  check_start_returns_at_ready
  check_registration_shows_in_status
  check_watchdog_restarts_a_stalled_daemon
  check_stop_logs_the_stop_event
  check_bad_client_code_fails_without_restart
  check_failure_is_one_journal_entry
  check_permission_warning_once_per_start
  check_uninstall_removes_the_unit
  check_package_installs_enabling_nothing
  check_switch_runs_from_the_installed_folder
  check_packaged_unit_starts_and_stops
)

stage=$work/stage
mkdir -p "$stage"
cp "$daemon" "$deb" "$stage/"
started=$(date +%s.%N)
container_start "$root" "$stage:/mnt/pellmoray" || exit 1
booted=$(date +%s.%N)
printf 'booted in %.1f s\n' "$(echo "$booted - $started" | bc)"

# A simple command, so that its PID is the simulator's (nsenter -n execs it).
nsenter -t "$CONTAINER_INIT" -n python3 "$simulator" --update-port "$update_port" \
  --heartbeat-port "$heartbeat_port" --password geheim --ip 192.0.2.20 --token T0k3n-of-20-chars-xy \
  --update-reply 'SI:10 MI:5 HI:60 HB:{token} IP:{ip}\r\n' --record "$work/simulator.jsonl" \
  >"$work/simulator.out" 2>&1 &
simulator_pid=$!
wait_for 10 grep -qs "provider simulator ready" "$work/simulator.out" ||
  { echo "the simulator did not start: $(cat "$work/simulator.out")"; exit 1; }

for name in "${CHECKS[@]}"; do
  t0=$(date +%s.%N)
  if "$name"; then
    printf 'ok   %s (%.1f s)\n' "$name" "$(echo "$(date +%s.%N) - $t0" | bc)"
  else
    echo "FAIL $name"
    failures=$((failures + 1))
  fi
done
if [ $failures -gt 0 ]; then
  echo "--- journal of $UNIT"
  in_ct journalctl -u $UNIT --no-pager | tail -n 40
fi

t0=$(date +%s.%N)
container_stop
printf 'powered off in %.1f s\n' "$(echo "$(date +%s.%N) - $t0" | bc)"
echo "$failures failed"
[ $failures -eq 0 ]
