#!/usr/bin/env bash
# Runs a test program in a private D-Bus session with a private HOME and
# XDG_RUNTIME_DIR, so that it never meets the user's own keyring.
#
#   run-in-session.sh keyring    PROGRAM [ARGS...]
#       gnome-keyring-daemon (secrets only) runs in the session, its login
#       keyring created and unlocked with a throw-away password; the program
#       starts once the daemon owns org.freedesktop.secrets.
#   run-in-session.sh no-keyring PROGRAM [ARGS...]
#       a session bus that can start no service at all.
# Neither bus starts services on demand.
#
# The program sees TP_PRIVATE_SESSION_BUS=1 (and, with the keyring, the
# daemon's process id in TP_KEYRING_DAEMON_PID and the keyring's throw-away
# password in TP_KEYRING_PASSWORD). The whole run is bounded: a daemon or bus
# that does not come up fails within seconds, and the daemon is stopped at the
# end in every case.
set -u

readonly here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
readonly startup_limit=10 # seconds for the bus and the daemon to come up
readonly run_limit=120    # seconds for the whole program
readonly keyring_password=throw-away-test-password

fail() {
  echo "run-in-session.sh: $*" >&2
  exit 1
}

# Inside the session bus: start the daemon, wait for its name, run the program.
if [[ "${1:-}" == "--inside" ]]; then
  shift
  [[ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ]] || fail "no session bus address"
  command -v gnome-keyring-daemon >/dev/null || fail "gnome-keyring-daemon is not installed (scripts/deps --test)"
  printf '%s' "$keyring_password" |
    gnome-keyring-daemon --foreground --unlock --components=secrets >"$HOME/keyring.log" 2>&1 &
  daemon=$!
  export TP_KEYRING_DAEMON_PID=$daemon # the tests may stop and continue it
  export TP_KEYRING_PASSWORD=$keyring_password # and lock and unlock its keyring
  stop_daemon() {
    kill -CONT "$daemon" 2>/dev/null
    kill "$daemon" 2>/dev/null
    for _ in $(seq 1 50); do
      kill -0 "$daemon" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$daemon" 2>/dev/null
    wait "$daemon" 2>/dev/null
  }
  trap stop_daemon EXIT
  deadline=$((SECONDS + startup_limit))
  until dbus-send --session --print-reply --reply-timeout=1000 --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'; do
    if ! kill -0 "$daemon" 2>/dev/null; then
      cat "$HOME/keyring.log" >&2
      fail "gnome-keyring-daemon ended before it owned org.freedesktop.secrets"
    fi
    if ((SECONDS >= deadline)); then
      cat "$HOME/keyring.log" >&2
      fail "gnome-keyring-daemon did not own org.freedesktop.secrets within ${startup_limit} s"
    fi
    sleep 0.1
  done
  "$@"
  exit $?
fi

mode=${1:-}
shift || true
[[ $# -ge 1 ]] || fail "usage: run-in-session.sh keyring|no-keyring PROGRAM [ARGS...]"
command -v dbus-run-session >/dev/null || fail "dbus-run-session is not installed (scripts/deps --test)"

private=$(mktemp -d) || fail "no temporary folder"
trap 'rm -rf "$private"' EXIT
mkdir -m 700 "$private/home" "$private/runtime"
export HOME=$private/home XDG_RUNTIME_DIR=$private/runtime XDG_CONFIG_HOME=$private/home/.config \
  XDG_DATA_HOME=$private/home/.local/share TP_PRIVATE_SESSION_BUS=1
unset DBUS_SESSION_BUS_ADDRESS XDG_CURRENT_DESKTOP DESKTOP_SESSION GNOME_KEYRING_CONTROL

# timeout ends the session (and with it the bus) should anything hang; the
# daemon, in the same process group, ends with it.
case "$mode" in
keyring)
  # The bus starts no service either: the daemon is started by hand, and a
  # locked keyring's password prompt (gcr-prompter, where installed) can
  # never open, so a read of a locked item fails at once on every machine.
  timeout -k 5 "$run_limit" dbus-run-session --config-file="$here/session-bus-without-services.conf" -- "$0" --inside "$@"
  ;;
no-keyring)
  timeout -k 5 "$run_limit" dbus-run-session --config-file="$here/session-bus-without-services.conf" -- "$@"
  ;;
*)
  fail "unknown mode '$mode'"
  ;;
esac
status=$?
((status == 124)) && echo "run-in-session.sh: the run took longer than ${run_limit} s" >&2
exit "$status"
