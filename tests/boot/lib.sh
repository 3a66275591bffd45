# shellcheck shell=bash
# shellcheck disable=SC2154,SC2034  # work is set and boot_started read by the sourcing script
# Roots and containers for tests/boot/run; source it after tests/lib.sh, with $work set to the
# run's scratch directory, as root.
#
#   find_mirror               the machine's own Debian mirror, from its apt sources
#   root_tarball ARCH         path of a minimal root of $boot_release (default bookworm) for ARCH
#                             with root_packages, built with mmdebstrap once and kept in
#                             $ZEFRA_TEST_CACHE; prints how long a build took on stderr
#   mmdebstrap_root LABEL PREFIX RELEASE ARCH PACKAGES LOG
#                             the same for any release, architecture and comma-separated package
#                             list (tests/vm/lib.sh, tests/release/run); its cache file's name
#                             begins with PREFIX
#   test_cache                $ZEFRA_TEST_CACHE, default /var/cache/zefra-setup-tests
#   deps_in_root DEB...       the packages' dependencies that root_packages lacks (none: fine);
#                             deps_missing LIST DEB... the same against the list LIST prints
#   in_chroot NAME STACK SCRIPT
#                             runs SCRIPT with sh, chrooted into an overlay of STACK (lower
#                             directories, top first, ':' between them) with /proc, /dev and the
#                             repositories under $work/repos at /srv/zefra-repos; what it changes
#                             stays in $work/NAME/up, so "$work/NAME/up:STACK" is a new stack
#   device_sources REPO KEYRING
#                             a shell snippet that makes the one apt source of the root the
#                             repository /srv/zefra-repos/REPO, trusted through KEYRING only
#   new_case NAME STACK SIM_COMMAND
#                             a container of its own on top of STACK, its changes in $work/NAME;
#                             the simulator runs as the device's local service with SIM_COMMAND
#   boot NAME [NSPAWN_OPTION...], poweroff
#                             one container at a time; boot waits until systemd has finished
#                             its boot jobs (running or degraded: under qemu-user a few of
#                             systemd's own units fail, so only the project's units are judged);
#                             with boot_wait=0 it is back as soon as the container runs
#   in_ct, in_root, unit, settled, journal, ct_requests, sim_answers
#                             look inside the running container
#   request_lines             the simulator's recorded requests (JSON on stdin), one
#                             "METHOD path body" line each

find_mirror() { # the first bookworm "deb" source of the apt configuration
  [ -n "${ZEFRA_TEST_MIRROR:-}" ] && { echo "$ZEFRA_TEST_MIRROR"; return; }
  python3 - /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources <<'EOF'
import re, sys
for path in sys.argv[1:]:
    try:
        text = open(path).read()
    except OSError:
        continue
    if path.endswith(".sources"):
        for stanza in re.split(r"\n\s*\n", text):
            fields = {}
            for line in stanza.splitlines():
                m = re.match(r"([A-Za-z-]+):\s*(.*)", line)
                if m and not line.startswith("#"):
                    fields[m.group(1).lower()] = m.group(2).split()
            if ("deb" in fields.get("types", []) and "bookworm" in fields.get("suites", [])
                    and fields.get("enabled", ["yes"])[0] != "no" and fields.get("uris")):
                print(fields["uris"][0]); sys.exit(0)
    else:
        for line in text.splitlines():
            words = re.sub(r"\[[^]]*\]", " ", line.split("#")[0]).split()
            if len(words) >= 3 and words[0] == "deb" and words[2] == "bookworm":
                print(words[1]); sys.exit(0)
sys.exit(1)
EOF
}

# What a root holds besides the minimal system: systemd, D-Bus, man pages (systemd-analyze verify
# reads Documentation=) and what the two packages depend on. Fixed, so that a root can be built
# before the packages are (scripts/test builds it while it compiles); deps_in_root checks the
# packages against it.
root_packages() {
  case ${boot_release:-bookworm} in
    bookworm) printf '%s\n' systemd systemd-sysv dbus man-db libc6 libcpp-httplib0.11 libfmt9 libfyaml0 libgcc-s1 libstdc++6 ;;
    # The packages need only libc, whose name every release shares.
    *) printf '%s\n' systemd systemd-sysv dbus man-db libc6 ;;
  esac
}
deps_missing() { # list command, deb...: the names of dependencies the command's list lacks, if any
  local list=$1 deb
  shift
  for deb in "$@"; do dpkg-deb -f "$deb" Depends | tr ',' '\n'; done |
    sed 's/|.*//; s/(.*)//; s/:any//; s/[[:space:]]//g' | grep -v '^$' | sort -u |
    grep -vxF -f <("$list")
}
deps_in_root() { deps_missing root_packages "$@"; } # deb...

# Where the runners keep what outlives a run (roots, images, apt lists, ccache).
test_cache() { echo "${ZEFRA_TEST_CACHE:-/var/cache/zefra-setup-tests}"; }

# A minimal root made with mmdebstrap from the machine's mirror, kept in $ZEFRA_TEST_CACHE as
# PREFIX-RELEASE-ARCH-KEY.tar, KEY naming what it holds; a root of the same prefix, release and
# architecture with another package list is removed once the new one is made.
mmdebstrap_root() { # label, prefix, release, arch, packages (comma-separated), log: prints its path
  local label=$1 prefix=$2 release=$3 arch=$4 include=$5 log=$6 cache key tarball mirror started
  cache=$(test_cache)
  key=$(printf 'mmdebstrap %s %s minbase %s\n' "$release" "$arch" "$include" | sha256sum | cut -c1-16)
  tarball=$cache/$prefix$release-$arch-$key.tar
  if [ ! -f "$tarball" ]; then
    mirror=$(find_mirror) || { echo "no bookworm mirror in the apt sources (set ZEFRA_TEST_MIRROR)" >&2; return 1; }
    echo "$label: mmdebstrap $release $arch from the machine's mirror ($include)" >&2
    started=$SECONDS
    mkdir -p "$cache"
    # In its own mount namespace, so that nothing it mounts can outlive it. A root for another
    # architecture runs its maintainer scripts through qemu-user (arch-test checks that first).
    if ! unshare -m -- mmdebstrap --variant=minbase --format=tar --architectures="$arch" --include="$include" \
      "$release" "$tarball.new" "$mirror" >"$log" 2>&1; then
      rm -f "$tarball.new"
      tail -n 20 "$log" >&2
      return 1
    fi
    mv "$tarball.new" "$tarball"
    # A root for another package list is not needed any more.
    find "$cache" -maxdepth 1 -name "$prefix$release-$arch-*.tar" ! -name "${tarball##*/}" -delete
    echo "$label: the $release $arch root took $((SECONDS - started))s to build ($(du -m "$tarball" | cut -f1) MB)" >&2
  fi
  echo "$tarball"
}

root_tarball() { # arch
  mmdebstrap_root boot "" "${boot_release:-bookworm}" "$1" "$(root_packages | sort -u | paste -sd, -)" \
    "$work/mmdebstrap-$1.log"
}

in_chroot() { # name, stack, script
  local dir=$work/$1
  mkdir -p "$dir/up" "$dir/work" "$dir/root" "$work/repos"
  unshare -m -- sh -ec '
    mount -t overlay overlay -o "lowerdir=$1,upperdir=$2/up,workdir=$2/work" "$2/root"
    mkdir -p "$2/root/srv/zefra-repos"
    mount --bind "$3" "$2/root/srv/zefra-repos"
    mount -t proc proc "$2/root/proc"
    mount --rbind /dev "$2/root/dev"
    exec chroot "$2/root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin \
      DEBIAN_FRONTEND=noninteractive sh -ec "$4"' sh "$2" "$dir" "$work/repos" "$3"
}

device_sources() { # repository, keyring
  cat <<EOF
rm -f /etc/apt/sources.list /etc/apt/sources.list.d/*
rm -rf /var/lib/apt/lists/*
mkdir -p /etc/apt/keyrings
cp /srv/zefra-repos/$2 /etc/apt/keyrings/zefra-archive-keyring.pgp
cat >/etc/apt/sources.list.d/zefra-setup.sources <<'END'
Types: deb
URIs: file:/srv/zefra-repos/$1
Suites: stable
Components: main
Signed-By: /etc/apt/keyrings/zefra-archive-keyring.pgp
END
EOF
}

# Requests the simulator recorded, one "METHOD path body" line each.
request_lines() {
  python3 -c '
import json, sys
for r in json.load(sys.stdin):
    print(r["method"], r["path"], r["body"])'
}

init_pid=
nspawn_pid=
in_ct() { nsenter -t "$init_pid" -a "$@"; }
# A shell command with the environment of a root shell on the device, not this script's.
in_root() { in_ct env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive sh -c "$1"; }

new_case() { # name, stack, simulator ExecStart
  local dir=$work/$1
  mkdir -p "$dir/up" "$dir/work" "$dir/root" "$dir/up/etc/systemd/system/zefra-local-api-sim.service.d"
  printf '%s\n' "$2" >"$dir/stack"
  printf '[Service]\nExecStart=\nExecStart=%s\n' "$3" \
    >"$dir/up/etc/systemd/system/zefra-local-api-sim.service.d/test.conf"
}

container_init() {
  local child
  for child in $(pgrep -P "$nspawn_pid") $(pgrep -P "$(pgrep -P "$nspawn_pid" | paste -sd,)" 2>/dev/null); do
    if [ "$(awk '/^NSpid:/ {print $NF}' "/proc/$child/status" 2>/dev/null)" = 1 ]; then
      init_pid=$child
      return 0
    fi
  done
  return 1
}

system_up() {
  local state
  state=$(nsenter -t "$init_pid" -a systemctl is-system-running 2>/dev/null)
  [ "$state" = running ] || [ "$state" = degraded ]
}

# With --keep-unit, a container's systemd builds its cgroup tree below the cgroup nspawn was
# started in; on a machine whose PID 1 is not systemd that is the root for every caller, and two
# containers (this run's and another run's) would share one tree. Each gets a cgroup of its own,
# in every hierarchy that tracks processes for systemd, removed when it is powered off.
ct_cgroups=()
own_cgroups() { # name: prints the cgroups made
  local line path base
  while IFS= read -r line; do
    case "$line" in
      0::*) path=${line#0::} base=/sys/fs/cgroup
        [ -f "$base/cgroup.procs" ] && [ ! -d "$base/unified" ] || base=/sys/fs/cgroup/unified ;;
      *:name=systemd:*) path=${line#*:name=systemd:} base=/sys/fs/cgroup/systemd ;;
      *) continue ;;
    esac
    [ -f "$base$path/cgroup.procs" ] && mkdir "$base${path%/}/$1" 2>/dev/null && echo "$base${path%/}/$1"
  done </proc/self/cgroup
}
drop_cgroups() {
  local cg
  for cg in "${ct_cgroups[@]}"; do find "$cg" -depth -type d -exec rmdir {} + 2>/dev/null; done
  ct_cgroups=()
}

boot_started=0
# nspawn withholds bpf() from containers, and systemd then runs every unit without its IP
# firewall (IPAddressDeny=); allowed here, so that the units run with it as on a device.
boot() { # name, nspawn option...
  local dir=$work/$1
  shift
  init_pid=
  drop_cgroups # a container whose plug was pulled
  mapfile -t ct_cgroups < <(own_cgroups "zefra-boot.$BASHPID.$RANDOM")
  unshare -m -- sh -ec '
    stack=$1 dir=$2 cgroups=$3
    shift 3
    for cg in $cgroups; do echo $$ >"$cg/cgroup.procs"; done
    mount -t overlay overlay -o "lowerdir=$stack,upperdir=$dir/up,workdir=$dir/work" "$dir/root"
    mount -t tmpfs tmpfs /run/systemd/nspawn
    exec systemd-nspawn --quiet --register=no --keep-unit --boot --console=passive \
      --private-network --link-journal=no --system-call-filter=bpf "$@" -D "$dir/root"' \
    sh "$(cat "$dir/stack")" "$dir" "${ct_cgroups[*]}" "$@" >>"$dir/console.log" 2>&1 &
  nspawn_pid=$!
  boot_started=$SECONDS
  wait_until 60 container_init || return 1
  # boot_wait=0: back as soon as the container runs, while the boot jobs (the first-boot unit
  # among them) may still be going.
  [ "${boot_wait:-1}" = 0 ] || wait_until 120 system_up
}

poweroff() {
  [ -n "$nspawn_pid" ] || { drop_cgroups; return 0; }
  # Asked through systemctl: nspawn's signal for a clean shutdown does not reach a systemd
  # running under qemu-user.
  [ -n "$init_pid" ] && in_ct systemctl poweroff --no-block >/dev/null 2>&1
  kill -TERM "$nspawn_pid" 2>/dev/null
  local deadline=$((SECONDS + 60))
  while kill -0 "$nspawn_pid" 2>/dev/null && [ "$SECONDS" -lt "$deadline" ]; do sleep 0.2; done
  kill -KILL "$nspawn_pid" 2>/dev/null
  wait "$nspawn_pid" 2>/dev/null
  nspawn_pid='' init_pid=''
  drop_cgroups
}

unit() { in_ct systemctl show -P "$1" zefra-setup-firstboot.service; }
settled() { local s; s=$(unit ActiveState 2>/dev/null); [ "$s" = active ] || [ "$s" = failed ]; }
journal() { in_ct journalctl -b --no-pager -o cat "$@"; }
# An empty answer means no request; a simulator that does not answer says so.
ct_requests() {
  local body
  body=$(nsenter -t "$init_pid" -n curl -sS --max-time 5 http://127.0.0.1:8081/__sim/requests) ||
    { echo "(the simulator did not answer)"; return; }
  request_lines <<<"$body"
}
# The control routes are not recorded.
sim_answers() { nsenter -t "$init_pid" -n curl -sf --max-time 5 -o /dev/null http://127.0.0.1:8081/__sim/state; }
