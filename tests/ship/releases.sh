# shellcheck shell=bash
# Whether a package installs on each supported Debian release, asked of apt itself rather than
# read from its Depends: one private apt configuration per release (its own sources from the
# machine's mirror, its own lists, an empty dpkg status: a system with nothing installed),
# then a simulated `apt-get install ./PKG.deb` for the package's architecture, which resolves
# every dependency against that release's lists. Source it after tests/lib.sh.
#
#   supported_releases         the codenames, oldest first
#   release_name CODENAME      "Debian 12 (bookworm)"
#   lists_dir WORK             where the lists are kept: beside the boot roots in
#                              $ZEFRA_TEST_CACHE when that can be written, else in WORK
#   release_lists DIR          fetches the lists of every supported release, for amd64, arm64
#                              and armhf, into DIR (kept between runs: apt then fetches only
#                              what changed); apt's output when that fails
#   installs_on DIR CODENAME DEB
#                              succeeds when apt would install DEB there; apt's output when not

source "$(dirname "${BASH_SOURCE[0]}")/../boot/lib.sh"  # find_mirror, test_cache

supported_releases() { echo bookworm trixie; }
release_name() {
  case $1 in
    bookworm) echo "Debian 12 (bookworm)" ;;
    trixie) echo "Debian 13 (trixie)" ;;
    *) echo "$1" ;;
  esac
}

lists_dir() { # work
  local cache
  cache=$(test_cache)
  if mkdir -p "$cache/apt-lists" 2>/dev/null && [ -w "$cache/apt-lists" ]; then
    echo "$cache/apt-lists"
  else
    echo "$1/apt-lists"
  fi
}

release_apt() { # dir, codename, architecture, apt-get arguments...
  local dir arch=$3
  dir=$(realpath -m "$1")/$2
  shift 3
  apt-get -q -o Dir::State::Lists="$dir/lists" -o Dir::Cache="$dir/cache" \
    -o Dir::State::status="$dir/status" -o Dir::Etc::SourceList="$dir/sources.list" \
    -o Dir::Etc::SourceParts="$dir/none" -o Dir::Etc::Preferences="$dir/none/preferences" \
    -o Dir::Etc::PreferencesParts="$dir/none" -o APT::Architecture="$arch" "$@"
}

release_lists() { # dir
  local mirror release out
  mirror=$(find_mirror) || { echo "no Debian mirror in the apt sources (set ZEFRA_TEST_MIRROR)"; return 1; }
  mkdir -p "$1"
  for release in $(supported_releases); do
    mkdir -p "$1/$release/lists/partial" "$1/$release/cache/archives/partial" "$1/$release/none"
    : >"$1/$release/status"
    echo "deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror $release main" \
      >"$1/$release/sources.list"
    # Another run may be updating the same lists; apt would refuse at once, so runs take turns.
    if ! out=$( (flock 9 && apt_update_all "$1" "$release") 9>"$1/.update" 2>&1) ||
      grep -q '^[EW]: ' <<<"$out"; then
      echo "$out"
      return 1
    fi
  done
}
apt_update_all() { # dir, codename
  release_apt "$1" "$2" amd64 -o APT::Architectures::=amd64 -o APT::Architectures::=arm64 \
    -o APT::Architectures::=armhf update
}

installs_on() { # dir, codename, deb
  local arch out
  arch=$(dpkg-deb -f "$3" Architecture)
  # The path must look like a path for apt to take it as a file.
  out=$(release_apt "$1" "$2" "$arch" -o APT::Architectures::="$arch" install -s "$(realpath "$3")" 2>&1) ||
    { echo "$out" | grep -E '^ |^E: ' | head -n 10; return 1; }
}
