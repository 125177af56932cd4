#!/usr/bin/env bash
# A real systemd booted in a throw-away container, for tests of the daemon as a service.
# Source it and call:
#   container_build_root DIR      a minimal Debian root with systemd (needs the apt sources,
#                                 so call it outside a private network namespace)
#   container_start DIR [BIND...] boots DIR with its changes kept in memory only; each BIND
#                                 is HOST:CONTAINER, mounted read-only
#   container_exec CMD...         runs CMD in all the container's namespaces
#   container_net CMD...          runs a host program in the container's network only
#   container_stop                powers off, stops what is left by PID, removes the cgroups
#   container_remove_root DIR
# The container has no network but its own loopback (--private-network) and does not
# register with the host's systemd (there may be none).
# CONTAINER_NSPAWN (the nspawn PID) and CONTAINER_INIT (the container's systemd, seen from
# here) are set by container_start.

CONTAINER_BOOT_SECONDS=${CONTAINER_BOOT_SECONDS:-60}
CONTAINER_STOP_SECONDS=${CONTAINER_STOP_SECONDS:-30}
CONTAINER_NSPAWN=
CONTAINER_INIT=
CONTAINER_CGROUPS=()
CONTAINER_OUT=

# The machine's configured apt sources, given to mmdebstrap explicitly so that it asks no
# other package host.
container_apt_sources() {
  local f
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.sources /etc/apt/sources.list.d/*.list; do
    if [ -s "$f" ] && grep -qE '^[[:space:]]*(deb |Types:)' "$f"; then
      echo "$f"
      return 0
    fi
  done
  echo "systemd-container.sh: no apt sources file found" >&2
  return 1
}

container_build_root() {  # dir
  local dir=$1 sources suite
  sources=$(container_apt_sources) || return 1
  suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
  rm -rf "$dir"
  # The merged-usr hook talks even with --quiet: its words are shown only on failure.
  local out rc=0
  out=$(mktemp /tmp/pellmoray-mmdebstrap.XXXXXX)
  mmdebstrap --quiet --variant=minbase --include=systemd,systemd-sysv,dbus \
    --hook-dir=/usr/share/mmdebstrap/hooks/merged-usr "$suite" "$dir" "$sources" \
    >"$out" 2>&1 || { rc=$?; cat "$out" >&2; }
  rm -f "$out"
  return $rc
}

container_remove_root() {  # dir
  rm -rf --one-file-system "$1"
}

# A new cgroup under every mounted hierarchy, for the shell that becomes nspawn: the
# container's systemd then manages a tree of its own and touches nothing of the host's.
container_make_cgroups() {  # name
  local mnt dir
  CONTAINER_CGROUPS=()
  while read -r _ mnt type _; do
    case $type in cgroup|cgroup2) ;; *) continue ;; esac
    dir="$mnt/$1"
    mkdir "$dir" || return 1
    CONTAINER_CGROUPS+=("$dir")
    # A new cpuset has no CPUs and memory nodes until it is given its parent's.
    if [ -f "$dir/cpuset.cpus" ] && [ -z "$(cat "$dir/cpuset.cpus")" ]; then
      cat "$mnt/cpuset.cpus" >"$dir/cpuset.cpus"
      cat "$mnt/cpuset.mems" >"$dir/cpuset.mems"
    fi
  done </proc/self/mounts
}

# Whatever still runs in the container's cgroups once nspawn has gone, killed by its PID.
container_kill_leftovers() {
  local dir pid
  for dir in "${CONTAINER_CGROUPS[@]}"; do
    [ -d "$dir" ] || continue
    while read -r pid; do
      kill -KILL "$pid" 2>/dev/null
    done < <(find "$dir" -name cgroup.procs -exec cat {} + 2>/dev/null)
  done
}

container_remove_cgroups() {
  local dir sub
  for dir in "${CONTAINER_CGROUPS[@]}"; do
    [ -d "$dir" ] || continue
    # Deepest first; a cgroup folder is removed with rmdir alone.
    find "$dir" -depth -type d -print0 2>/dev/null | while IFS= read -r -d '' sub; do
      rmdir "$sub" 2>/dev/null || true
    done
  done
  CONTAINER_CGROUPS=()
}

container_start() {  # root, [host:container bind]...
  local root=$1 bind args=() name child i
  shift
  for bind in "$@"; do args+=("--bind-ro=$bind"); done
  name="pellmoray-ct-$$"
  container_make_cgroups "$name" || { container_remove_cgroups; return 1; }
  CONTAINER_OUT=$(mktemp /tmp/pellmoray-nspawn.XXXXXX)
  # shellcheck disable=SC2016
  bash -c 'for d in "${@:2:$1}"; do echo $$ >"$d/cgroup.procs" || exit 1; done
           shift $(($1 + 1)); exec "$@"' container-cgroup "${#CONTAINER_CGROUPS[@]}" \
    "${CONTAINER_CGROUPS[@]}" \
    systemd-nspawn --quiet --boot --register=no --keep-unit --private-network \
    --volatile=overlay --directory="$root" --machine="$name" "${args[@]}" \
    </dev/null >"$CONTAINER_OUT" 2>&1 &
  CONTAINER_NSPAWN=$!
  CONTAINER_INIT=
  # The container's systemd is nspawn's child; it is up once its private bus exists and
  # it has finished booting.
  for ((i = 0; i < CONTAINER_BOOT_SECONDS * 10; i++)); do
    if [ -z "$CONTAINER_INIT" ]; then
      child=$(pgrep -P "$CONTAINER_NSPAWN" | head -n 1)
      [ -n "$child" ] && [ "$(cat "/proc/$child/comm" 2>/dev/null)" = systemd ] &&
        CONTAINER_INIT=$child
    fi
    if [ -n "$CONTAINER_INIT" ] && [ -S "/proc/$CONTAINER_INIT/root/run/systemd/private" ]; then
      break
    fi
    kill -0 "$CONTAINER_NSPAWN" 2>/dev/null || break
    sleep 0.1
  done
  if [ -z "$CONTAINER_INIT" ] || ! [ -S "/proc/$CONTAINER_INIT/root/run/systemd/private" ]; then
    echo "systemd-container.sh: the container did not boot:" >&2
    cat "$CONTAINER_OUT" >&2
    container_stop
    return 1
  fi
  # "degraded" (a unit that does not fit a container failed) still counts as booted.
  timeout "$CONTAINER_BOOT_SECONDS" nsenter -t "$CONTAINER_INIT" -a \
    systemctl is-system-running --wait >/dev/null || true
}

container_exec() {  # command...
  nsenter -t "$CONTAINER_INIT" -a "$@"
}

container_net() {  # command...
  nsenter -t "$CONTAINER_INIT" -n "$@"
}

container_stop() {
  local i
  if [ -n "$CONTAINER_NSPAWN" ] && kill -0 "$CONTAINER_NSPAWN" 2>/dev/null; then
    [ -n "$CONTAINER_INIT" ] && timeout 10 nsenter -t "$CONTAINER_INIT" -a \
      systemctl poweroff --no-block >/dev/null 2>&1
    for ((i = 0; i < CONTAINER_STOP_SECONDS * 10; i++)); do
      kill -0 "$CONTAINER_NSPAWN" 2>/dev/null || break
      sleep 0.1
    done
    if kill -0 "$CONTAINER_NSPAWN" 2>/dev/null; then
      echo "systemd-container.sh: no poweroff in ${CONTAINER_STOP_SECONDS} s, killing" >&2
      kill -TERM "$CONTAINER_NSPAWN" 2>/dev/null
      sleep 2
      kill -KILL "$CONTAINER_NSPAWN" 2>/dev/null
    fi
  fi
  [ -n "$CONTAINER_NSPAWN" ] && wait "$CONTAINER_NSPAWN" 2>/dev/null
  container_kill_leftovers
  container_remove_cgroups
  [ -n "$CONTAINER_OUT" ] && rm -f "$CONTAINER_OUT"
  CONTAINER_NSPAWN= CONTAINER_INIT= CONTAINER_OUT=
  return 0
}
