# shellcheck shell=bash
# shellcheck disable=SC2154  # work is set by the sourcing script
# Disk images and virtual machines for tests/vm/run; source it after tests/lib.sh and
# tests/boot/lib.sh (mmdebstrap_root, deps_missing, test_cache), with $work set to the run's scratch directory, as root.
#
#   vm_root_tarball           a Debian 12 root with Debian's kernel, systemd and udev, built with
#                             mmdebstrap once and kept in $ZEFRA_TEST_CACHE
#   vm_locked COMMAND...      runs COMMAND holding the cache's lock (for building and pruning)
#   vm_image DEB...           the disk image of a device with the packages installed: an MBR
#                             with a FAT32 boot partition (/boot/firmware) and an ext4 root,
#                             made without loop devices; cached, keyed by the root, the packages
#                             and the recipe; prints the image's directory (disk.img, vmlinuz,
#                             initrd.img)
#   vm_probe_kvm IMAGE_DIR    sets vm_accel: kvm where KVM boots the kernel, else tcg
#   vm_new DIR IMAGE_DIR      a device of its own in DIR: a copy of the disk
#   vm_place DIR FILE NAME    puts FILE on the device's boot partition as NAME
#   vm_start DIR              boots the device; returns at once
#   vm_wait_line DIR SECONDS PATTERN
#                             waits for a line of the test channel (the guest's second serial
#                             port: the journal, and the report of the test's unit) matching the
#                             extended regex PATTERN; prints the time it arrived (microseconds,
#                             host wall clock) and the line
#   vm_events DIR, vm_running DIR, vm_boot_dir DIR
#                             the current boot's channel, whether qemu runs, the boot's files
#   vm_cut DIR                SIGKILL to qemu: the power is gone, and what the guest had not
#                             written to its disk with it
#   vm_poweroff DIR SECONDS   the power button (ACPI), then waits for qemu to end
#   vm_screendump DIR FILE    the guest's screen (its VGA console, where the login screen is)
#                             as a PNG file, through the qemu monitor (vm_qmp DIR COMMAND...);
#                             amd64 guests only (the emulated ARM board has no display); the
#                             console is in text mode, 80x25 cells of 9x16 pixels
#   vm_ext4 DIR OUT, vm_vfat DIR OUT
#                             the root and the boot partition, copied out of the disk
#   ext4_replay FS            replays a copied root's journal, as a mount would
#   ext4_cat, ext4_exists, ext4_mode FS PATH; ext4_ls FS DIR; ext4_rdump FS DIR OUT
#                             read an ext4 image offline (debugfs)
#   vfat_ls FS, vfat_cat FS NAME
#                             the names in the root directory of a FAT image, and a file's bytes
#                             (mtools)

# The guests' architecture: amd64 (the default), or arm64 under full-system emulation. The
# test's channel is a second serial port on a PC; the ARM board qemu emulates has one UART, so
# there it is a virtio console.
vm_arch=${vm_arch:-amd64}
vm_channel() { if [ "$vm_arch" = arm64 ]; then echo hvc0; else echo ttyS1; fi; }

# What a device image holds besides the minimal system: the kernel and what boots it, udev (the
# boot partition's mount waits for its device), fsck for both filesystems, and what the packages
# depend on; curl and jq serve only the test's own reporting unit. Fixed, so that the root can
# be built before the packages are; vm_deps_missing checks the packages against it.
vm_packages() {
  printf '%s\n' systemd systemd-sysv udev dbus "linux-image-$vm_arch" initramfs-tools e2fsprogs \
    dosfstools curl jq libc6 libcpp-httplib0.11 libfmt9 libfyaml0 libgcc-s1 libstdc++6
}
vm_deps_missing() { deps_missing vm_packages "$@"; } # deb...: what the root does not hold, if any

vm_root_tarball() {
  mmdebstrap_root vm vm- bookworm "$vm_arch" "$(vm_packages | sort -u | paste -sd, -)" "$work/mmdebstrap-vm.log"
}

# Runs in several work trees share the cache: one builds or prunes at a time.
vm_locked() { # command...: runs it holding the cache's lock
  local cache lock status
  cache=$(test_cache)
  mkdir -p "$cache"
  exec {lock}>"$cache/.vm.lock"
  flock -w 3600 "$lock" || { echo "vm: the cache stayed locked for an hour" >&2; return 1; }
  "$@"
  status=$?
  exec {lock}>&-
  return "$status"
}

# The disk: an MBR as on the boards, a FAT32 boot partition from 1 MiB (a card's is about this
# size) and the ext4 root after it.
vm_boot_mib=128
vm_root_mib=2048
vm_boot_offset=$((1 << 20))
vm_root_offset=$(((1 + vm_boot_mib) << 20))

# What the device's root gets on top of Debian's: the fstab, the persistent journal, and what
# only the test needs. Its text is part of the image's cache key.
vm_configure_root() { # root directory
  local root=$1
  mkdir -p "$root/boot/firmware" "$root/var/log/journal" "$root/etc/systemd/journald.conf.d" \
    "$root/etc/systemd/system/multi-user.target.wants" "$root/usr/local/lib/zefra-vm" \
    "$root/etc/systemd/system/zefra-setup-firstboot.service.d" \
    "$root/etc/systemd/system/zefra-local-api-sim.service.d"
  # Both checked at boot by systemd-fsck; the boot partition is mounted as Raspberry Pi OS
  # mounts it, readable by every local user.
  cat >"$root/etc/fstab" <<'END'
/dev/vda2 / ext4 errors=remount-ro 0 1
/dev/vda1 /boot/firmware vfat defaults 0 2
END
  echo zefra-vm >"$root/etc/hostname"
  printf '127.0.0.1 localhost\n127.0.1.1 zefra-vm\n::1 localhost\n' >"$root/etc/hosts"
  # Every journal line also goes to the guest's second serial port, the test's channel: the
  # host sees each step of the first boot as it happens, and cuts the power by them. What is
  # kept on disk stays as journald keeps it (synced every 5 minutes).
  printf '[Journal]\nForwardToConsole=yes\nTTYPath=/dev/%s\nMaxLevelConsole=info\n' "$(vm_channel)" \
    >"$root/etc/systemd/journald.conf.d/zefra-vm.conf"
  # The simulator answers under the local service's name and keeps its state on disk, as a
  # device's service does; an install step takes a second, so the install can be cut.
  ln -sf /lib/systemd/system/zefra-local-api-sim.service "$root/etc/systemd/system/zefra-ferrox-local-api.service"
  printf '[Service]\nExecStart=\nExecStart=/usr/bin/zefra-local-api-sim --step-seconds 1 --state-dir /var/lib/zefra-local-api-sim\n' \
    >"$root/etc/systemd/system/zefra-local-api-sim.service.d/vm.conf"
  printf '[Service]\nRestartSec=1s\n' >"$root/etc/systemd/system/zefra-setup-firstboot.service.d/vm.conf"
  # The report of each boot, on the test's channel: the first-boot unit's end, and the requests
  # the local service got (method and path only: bodies hold secrets).
  {
    printf '#!/bin/sh\nchannel=/dev/%s\n' "$(vm_channel)"
    cat <<'END'
say() { echo "zefra-vm: $*" >"$channel"; }
unit=zefra-setup-firstboot.service
say "boot $(tr -d - </proc/sys/kernel/random/boot_id)"
# Ordered after the unit's start job: it has run, been skipped, or is waiting to be restarted.
while :; do
  state=$(systemctl show -P ActiveState "$unit")
  case $state in
    active | failed) break ;;
    inactive) [ "$(systemctl show -P ConditionResult "$unit")" = no ] && break ;;
  esac
  sleep 0.5
done
say "firstboot state=$state result=$(systemctl show -P Result "$unit") status=$(systemctl show -P ExecMainStatus "$unit") restarts=$(systemctl show -P NRestarts "$unit") condition=$(systemctl show -P ConditionResult "$unit")"
if requests=$(curl -sf --max-time 20 --retry 5 --retry-connrefused http://127.0.0.1:8081/__sim/requests); then
  echo "$requests" | jq -r '.[] | "zefra-vm: request \(.method) \(.path)"' >"$channel"
else
  say "requests unreadable"
fi
# The code the service offers now (a control route: not recorded).
say "service claim code $(curl -sf --max-time 20 http://127.0.0.1:8081/__sim/state | jq -r '.cloud_bridge.claim_code // "none"')"
say "report end"
END
  } >"$root/usr/local/lib/zefra-vm/report"
  chmod 755 "$root/usr/local/lib/zefra-vm/report"
  cat >"$root/etc/systemd/system/zefra-vm-report.service" <<'END'
[Unit]
Description=Test only: report the first boot on the test's serial port
After=zefra-setup-firstboot.service zefra-ferrox-local-api.service

[Service]
Type=oneshot
ExecStart=/usr/local/lib/zefra-vm/report

[Install]
WantedBy=multi-user.target
END
  ln -sf /etc/systemd/system/zefra-vm-report.service "$root/etc/systemd/system/multi-user.target.wants/"
}

vm_image() { # deb...: prints the image directory
  local tarball cache key dir build root started log total
  tarball=$(vm_root_tarball) || return 1
  cache=$(test_cache)
  key=$({
    echo "${tarball##*/} $vm_boot_mib $vm_root_mib"
    sha256sum "$@" | cut -d' ' -f1
    declare -f vm_configure_root vm_image
  } | sha256sum | cut -c1-16)
  dir=$cache/vm-image-$vm_arch-$key
  if [ -f "$dir/disk.img" ]; then
    echo "$dir"
    return 0
  fi
  started=$SECONDS
  build=$work/image
  root=$build/root
  log=$work/image.log
  rm -rf "$build"
  mkdir -p "$root/tmp/debs"
  tar -C "$root" --numeric-owner -xpf "$tarball" || return 1
  cp "$@" "$root/tmp/debs/"
  # The packages as a device image gets them, with dpkg and their maintainer scripts (which
  # enable the unit).
  if ! unshare -m -- sh -ec '
    mount -t proc proc "$1/proc"
    mount --rbind /dev "$1/dev"
    exec chroot "$1" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive \
      sh -ec "dpkg -i /tmp/debs/*.deb && rm -rf /tmp/debs"' sh "$root" >"$log" 2>&1; then
    tail -n 20 "$log" >&2
    return 1
  fi
  vm_configure_root "$root"
  # Booted directly (qemu -kernel/-initrd): the root's own kernel and initramfs.
  cp "$root"/boot/vmlinuz-* "$build/vmlinuz"
  cp "$root"/boot/initrd.img-* "$build/initrd.img"
  # Without loop devices: each filesystem is made in a file of its own (mkfs.ext4 -d fills
  # one from a directory), then written into the partitioned disk at its offset.
  total=$((vm_root_offset + (vm_root_mib << 20)))
  truncate -s "$total" "$build/disk.img"
  printf 'label: dos\nstart=%s, size=%s, type=c\nstart=%s, size=%s, type=83\n' \
    $((vm_boot_offset / 512)) $((vm_boot_mib << 11)) $((vm_root_offset / 512)) $((vm_root_mib << 11)) |
    sfdisk -q "$build/disk.img" >>"$log" 2>&1 &&
    mkfs.vfat -F 32 -n BOOT -C "$build/boot.img" $((vm_boot_mib << 10)) >>"$log" 2>&1 &&
    mkfs.ext4 -q -F -L root -d "$root" "$build/root.img" "${vm_root_mib}M" >>"$log" 2>&1 &&
    dd if="$build/boot.img" of="$build/disk.img" bs=1M seek=$((vm_boot_offset >> 20)) conv=notrunc,sparse status=none &&
    dd if="$build/root.img" of="$build/disk.img" bs=1M seek=$((vm_root_offset >> 20)) conv=notrunc,sparse status=none ||
    { tail -n 20 "$log" >&2; return 1; }
  rm -rf "$root" "$build/boot.img" "$build/root.img"
  mkdir -p "$cache"
  # Images of other packages or another recipe are not needed any more.
  find "$cache" -maxdepth 1 -name "vm-image-$vm_arch-*" -exec rm -rf {} +
  mv "$build" "$dir"
  echo "vm: the disk image took $((SECONDS - started))s to build ($(du -m "$dir/disk.img" | cut -f1) MB of $((total >> 20)) MB)" >&2
  echo "$dir"
}

# A device of its own: a copy of the image's disk (sparse), its boots counted in DIR/boots.
vm_new() { # dir, image dir
  rm -rf "$1"
  mkdir -p "$1"
  cp --sparse=always "$2/disk.img" "$1/disk.img" && echo "$2" >"$1/image" && echo 0 >"$1/boots"
}
vm_place() { # dir, file, name on the boot partition
  mcopy -o -i "$1/disk.img@@$vm_boot_offset" "$2" "::/$3"
}

# KVM only where it boots Debian's kernel: a paravirtual KVM may take the guest and never run
# it (this project's machines: not one line on the console). The probe boots a snapshot of the
# disk until the kernel runs the initramfs, with a deadline; the answer is kept for the run.
vm_accel=
vm_probe_kvm() { # image dir
  local dir=$work/kvm-probe pid
  vm_accel=tcg
  [ "${ZEFRA_TEST_VM_KVM:-probe}" = no ] || [ "$vm_arch" != "$(dpkg --print-architecture)" ] && return 0
  [ -r /dev/kvm ] && [ -w /dev/kvm ] || return 0
  mkdir -p "$dir"
  qemu-system-x86_64 -machine pc -accel kvm -cpu host -smp 1 -m 512 -kernel "$1/vmlinuz" \
    -initrd "$1/initrd.img" -append "root=/dev/vda2 ro console=ttyS0 panic=-1" \
    -drive "file=$1/disk.img,format=raw,if=virtio,snapshot=on" -nic none -display none \
    -serial "file:$dir/console.log" -no-reboot >"$dir/qemu.log" 2>&1 &
  pid=$!
  disown
  if wait_until 10 grep -qs 'Run /init as init process' "$dir/console.log"; then vm_accel=kvm; fi
  kill -KILL "$pid" 2>/dev/null
  wait_until 10 eval '! kill -0 "$pid" 2>/dev/null'
  return 0
}

# The disk as an SD card is to a board: slow to write (the throttle queues writes inside qemu),
# and SIGKILL to qemu as the power cut. What a guest loses is what a device loses: its page
# cache (file data, the ext4 journal's next commit, journald's unsynced files) and the writes
# still queued in the throttle. cache=none opens the disk with O_DIRECT, so what qemu has
# written is on the host's disk, not in a page cache of qemu's own, and a flush from the guest
# is an fdatasync there. No qemu mode drops writes that a guest wrote and did not flush once
# they reached the host (writeback and unsafe keep them in the host's page cache, which
# outlives qemu too): a card's own volatile cache is not modelled, only everything above it.
vm_start() { # dir
  local dir=$1 image boot
  image=$(cat "$dir/image")
  boot=$(($(cat "$dir/boots") + 1))
  echo "$boot" >"$dir/boots"
  mkdir -p "$dir/boot-$boot"
  : >"$dir/boot-$boot/events.raw"
  rm -f "$dir/qmp.sock"
  local machine
  if [ "$vm_arch" = arm64 ]; then
    machine=(qemu-system-aarch64 -machine virt -cpu cortex-a72 -accel tcg
      -append "root=/dev/vda2 ro console=ttyAMA0 panic=-1"
      -serial "file:$dir/boot-$boot/console.log" -device virtio-serial-pci
      -chardev "file,id=channel,path=$dir/boot-$boot/events.raw" -device "virtconsole,chardev=channel")
  else
    # nomodeset keeps the VGA console in text mode, 80x25, the smallest screen a login screen
    # is drawn for (the bochs DRM driver would make it a framebuffer console of 160x50).
    machine=(qemu-system-x86_64 -machine pc -vga std
      -append "root=/dev/vda2 ro console=ttyS0 panic=-1 nomodeset"
      -serial "file:$dir/boot-$boot/console.log" -serial "file:$dir/boot-$boot/events.raw")
    if [ "$vm_accel" = kvm ]; then machine+=(-accel kvm -cpu host); else machine+=(-accel tcg); fi
  fi
  now_us >"$dir/boot-$boot/started"
  "${machine[@]}" -name "zefra-vm-$boot" -smp 1 -m 512 -kernel "$image/vmlinuz" -initrd "$image/initrd.img" \
    -drive "file=$dir/disk.img,format=raw,if=virtio,cache=none,aio=threads,throttling.iops-write=${ZEFRA_TEST_VM_IOPS:-150}" \
    -nic none -display none \
    -qmp "unix:$dir/qmp.sock,server=on,wait=off" -no-reboot >"$dir/boot-$boot/qemu.log" 2>&1 &
  echo $! >"$dir/pid"
  disown  # its SIGKILL is the point, not news
  # Each line of the test's channel with the host time it arrived.
  tail -F -n +1 --pid="$(cat "$dir/pid")" "$dir/boot-$boot/events.raw" 2>/dev/null |
    while IFS= read -r line; do printf '%s %s\n' "${EPOCHREALTIME//[!0-9]/}" "${line%$'\r'}"; done \
      >"$dir/boot-$boot/events.log" &
  echo $! >"$dir/watcher"
}
vm_boot_dir() { echo "$1/boot-$(cat "$1/boots")"; }
vm_running() { kill -0 "$(cat "$1/pid")" 2>/dev/null; }
vm_events() { cat "$(vm_boot_dir "$1")/events.log"; }

_vm_match() { # log, pattern: prints "TIME_US LINE", the first line whose text matches
  PATTERN=$2 awk '{ line = $0; sub(/^[0-9]+ /, "", line) } line ~ ENVIRON["PATTERN"] { print; found = 1; exit }
    END { exit !found }' "$1" 2>/dev/null
}
_vm_line() { # dir, pattern: there is such a line, or qemu is gone
  _vm_match "$(vm_boot_dir "$1")/events.log" "$2" >/dev/null || ! vm_running "$1"
}
vm_wait_line() { # dir, seconds, pattern: prints "TIME_US LINE"
  wait_until "$2" _vm_line "$1" "$3"
  _vm_match "$(vm_boot_dir "$1")/events.log" "$3"
}

_vm_ended() { # the watcher has written the last line too
  ! vm_running "$1" && ! kill -0 "$(cat "$1/watcher")" 2>/dev/null
}
vm_cut() { # dir
  kill -KILL "$(cat "$1/pid")" 2>/dev/null
  wait_until 30 _vm_ended "$1"
}

vm_qmp() { # dir, command JSON...: the answers, one line each; fails at the first error
  python3 - "$1/qmp.sock" "${@:2}" <<'PY'
import json, socket, sys
s = socket.socket(socket.AF_UNIX)
s.settimeout(60)
s.connect(sys.argv[1])
f = s.makefile("rw")
def answer():
    while True:
        m = json.loads(f.readline())
        if "event" not in m:
            return m
answer()
for command in ['{"execute": "qmp_capabilities"}'] + sys.argv[2:]:
    f.write(command + "\n")
    f.flush()
    reply = answer()
    if "error" in reply:
        sys.exit(reply["error"].get("desc", "error"))
    print(json.dumps(reply))
PY
}
vm_poweroff() { # dir, seconds
  vm_running "$1" || return 1
  vm_qmp "$1" '{"execute": "system_powerdown"}' >/dev/null || return 1
  wait_until "$2" _vm_ended "$1"
}
vm_screendump() { # dir, file (PNG)
  local out
  out=$(realpath -m "$2")
  vm_qmp "$1" "{\"execute\": \"screendump\", \"arguments\": {\"filename\": \"$out\", \"format\": \"png\"}}" >/dev/null &&
    [ -s "$out" ]
}

# ---- reading the disk offline ----
# (Callers grep what these print from a variable: under pipefail, grep -q ending a pipeline
# early fails the writer with SIGPIPE.)
vm_ext4() { # dir, out: the root partition
  dd if="$1/disk.img" of="$2" bs=1M skip=$((vm_root_offset >> 20)) count="$vm_root_mib" conv=sparse status=none
}
vm_vfat() { # dir, out: the boot partition
  dd if="$1/disk.img" of="$2" bs=1M skip=$((vm_boot_offset >> 20)) count="$vm_boot_mib" status=none
}
# A copy of a root that lost its power is read as the kernel would mount it: its journal
# replayed first, and nothing else repaired.
ext4_replay() { e2fsck -E journal_only -p "$1" >/dev/null 2>&1; [ $? -le 1 ]; }
ext4_cat() { debugfs -R "cat $2" "$1" 2>/dev/null; }
ext4_exists() { grep -q '^Inode:' <<<"$(debugfs -R "stat $2" "$1" 2>&1)"; }
ext4_mode() { debugfs -R "stat $2" "$1" 2>/dev/null | sed -n 's/.*Mode: *0*\([0-7]*\).*/\1/p' | head -n1; }
ext4_ls() { debugfs -R "ls -p $2" "$1" 2>/dev/null | awk -F/ 'NF >= 6 && $6 != "." && $6 != ".." { print $6 }'; }
ext4_rdump() { mkdir -p "$3" && debugfs -R "rdump $2 $3" "$1" >/dev/null 2>&1; }
vfat_ls() { mdir -b -i "$1" ::/ 2>/dev/null | sed 's|^::/||'; }
vfat_cat() { mtype -i "$1" "::/$2" 2>/dev/null; }
