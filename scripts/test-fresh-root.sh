#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Tries the README's commands as a new user would: in new Debian 12
# (bookworm) and Debian 13 (trixie) root file systems, as root with an empty
# environment, the demo command, the demo saving its diagram for Xcos, then
# the test command. Both roots run at once. Prints one line per root and
# command (exit status, time; for the demo the frames that came back), ends
# with "N passed, N failed" and fails when any command failed.
#
#   scripts/test-fresh-root.sh [RELEASE...]     (default: bookworm trixie)
#   scripts/test-fresh-root.sh --check-host     (only whether this machine can)
#
# Each root is made once with debootstrap --variant=minbase and kept as a
# tarball in KORVANE_FRESH_ROOT_CACHE (default /var/cache/korvane-fresh-root),
# beside one folder of downloaded packages per release, which every run
# mounts on the root's /var/cache/apt/archives: later runs download only the
# package lists. A run unpacks a new root from the tarball, clones the
# checkout's committed HEAD into it and deletes the root at the end; the
# full output of each root goes to build/fresh-root/RELEASE.log.
#
# A root runs in mount and process namespaces of its own: its /dev (a few
# device nodes and its own pseudo-terminals), /proc and /sys exist only in
# there, and every process and mount in it ends with its last command, so
# deleting the root cannot reach the machine's own /dev.
#
# Needs root (it asks sudo otherwise), a real host (a chroot or a container
# cannot make the namespaces; that is checked first), and the machine's
# debootstrap, git and unshare (installed when missing). Not part of the
# test command: CI runs it after that.
set -euo pipefail
. "$(dirname "$0")/lib/common.sh"
repo=$korvane_root

cache=${KORVANE_FRESH_ROOT_CACHE:-/var/cache/korvane-fresh-root}
mirror=http://deb.debian.org/debian
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
demo_limit=${KORVANE_FRESH_ROOT_DEMO_SECONDS:-1800}
test_limit=${KORVANE_FRESH_ROOT_TEST_SECONDS:-3600}
args=("$@")
check_only=0
releases=()
for a in "$@"; do
  case "$a" in
    --check-host) check_only=1 ;;
    *) releases+=("$a") ;;
  esac
done
[ ${#releases[@]} -gt 0 ] || releases=(bookworm trixie)
for rel in "${releases[@]}"; do
  case "$rel" in
    bookworm | trixie) ;;
    *) echo "test-fresh-root: unknown release $rel (bookworm or trixie)" >&2; exit 2 ;;
  esac
done

if [ "$(id -u)" -ne 0 ]; then
  exec sudo env KORVANE_FRESH_ROOT_CACHE="$cache" \
    KORVANE_FRESH_ROOT_DEMO_SECONDS="$demo_limit" KORVANE_FRESH_ROOT_TEST_SECONDS="$test_limit" \
    "$repo/scripts/test-fresh-root.sh" "${args[@]}"
fi

# The namespaces every root runs in (see in_root). A chroot or a container
# cannot make them; said here, with unshare's own words, before anything is
# installed or downloaded.
namespaces=(--mount --propagation private --pid --fork --kill-child)
if ! why=$(unshare "${namespaces[@]}" -- true 2>&1); then
  echo "test-fresh-root: cannot make the mount and process namespaces a root runs in (${why:-unshare failed})" >&2
  echo "test-fresh-root: it needs a real host, not a chroot or a container" >&2
  exit 1
fi
if [ "$check_only" -eq 1 ]; then
  echo "test-fresh-root: this host can make the namespaces the roots run in"
  exit 0
fi

missing=()
for p in debootstrap debian-archive-keyring git util-linux tar gzip; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "test-fresh-root: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q </dev/null >/dev/null ||
    { echo "test-fresh-root: apt-get update failed" >&2; exit 1; }
  apt-get install -y -q --no-install-recommends "${missing[@]}" </dev/null >/dev/null ||
    { echo "test-fresh-root: could not install ${missing[*]}" >&2; exit 1; }
fi
if [ ! -s "$keyring" ]; then
  echo "test-fresh-root: $keyring is missing (package debian-archive-keyring)" >&2
  exit 1
fi

# The roots carry this file, so that a run started inside one stops at once
# instead of making roots within roots.
marker=/etc/korvane-fresh-root
if [ -e "$marker" ]; then
  echo "test-fresh-root: this is already a fresh root; it runs on the machine itself" >&2
  exit 1
fi

# Run as root through sudo, the checkout belongs to someone else, and git
# reads such a repository only when told it is trusted. It is: its code is
# what this script runs as root in the roots. Told for this checkout only,
# and for the clones through a configuration file of this run (a clone's
# reading side does not see options given on the command line).
git_trust=(-c safe.directory="$repo")
commit=$(git "${git_trust[@]}" rev-parse HEAD)
if [ -n "$(git "${git_trust[@]}" status --porcelain --untracked-files=no)" ]; then
  echo "test-fresh-root: the checkout has changes that are not committed; the roots get $commit without them"
fi
logs=$repo/build/fresh-root
# The logs belong to the checkout's owner, as the rest of build/ does.
[ -d "$repo/build" ] || install -d -o "$(stat -c %u "$repo")" -g "$(stat -c %g "$repo")" "$repo/build"
mkdir -p "$cache" "$logs"
chmod 755 "$cache"
# One run at a time per cache; roots left by a run that was stopped go first.
exec 9>"$cache/lock"
if ! flock -n 9; then
  echo "test-fresh-root: another run is using $cache; waiting for it"
  flock 9
fi
for old in "$cache"/run.*; do
  [ -d "$old" ] || continue
  if grep -q " $old/" /proc/self/mountinfo; then
    echo "test-fresh-root: something is still mounted in $old; left in place"
  else
    rm -rf --one-file-system "$old"
  fi
done
work=$(mktemp -d "$cache/run.XXXXXX")
{
  echo "[safe]"
  echo "	directory = $repo"
  git "${git_trust[@]}" rev-parse --path-format=absolute --git-dir --git-common-dir |
    sed 's/^/	directory = /'
} >"$work/gitconfig"

# What runs in a root's namespaces: mounts its /dev, /proc, /sys and the
# package cache, then the command in the root with nothing in the
# environment but HOME and PATH. Not exec'd, so that the first process of
# the namespace stays a shell that reaps what the command leaves behind.
inside='
set -e
root=$1 archives=$2
shift 2
mount -t tmpfs -o mode=755,nosuid tmpfs "$root/dev"
for node in null zero full random urandom tty; do
  touch "$root/dev/$node"
  mount --bind "/dev/$node" "$root/dev/$node"
done
mkdir "$root/dev/pts" "$root/dev/shm"
mount -t devpts -o newinstance,ptmxmode=0666,mode=0620 devpts "$root/dev/pts"
ln -s pts/ptmx "$root/dev/ptmx"
mount -t tmpfs -o mode=1777,nosuid,nodev tmpfs "$root/dev/shm"
ln -s /proc/self/fd "$root/dev/fd"
ln -s /proc/self/fd/0 "$root/dev/stdin"
ln -s /proc/self/fd/1 "$root/dev/stdout"
ln -s /proc/self/fd/2 "$root/dev/stderr"
mount -t proc proc "$root/proc"
mount -t sysfs -o ro sysfs "$root/sys"
mount --bind "$archives" "$root/var/cache/apt/archives"
set +e
chroot "$root" /usr/bin/env -i HOME=/root \
  PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
  /bin/bash -c "cd /root/libkorvane && \"\$@\"" command "$@"
exit $?
'

# in_root ROOT ARCHIVES SECONDS COMMAND...: the command's exit status, 124
# when it did not end in time.
in_root() {
  local root=$1 archives=$2 seconds=$3
  shift 3
  timeout -k 30 "$seconds" unshare "${namespaces[@]}" -- \
    bash -c "$inside" inside "$root" "$archives" "$@" </dev/null
}

# The release's tarball, made when missing; debootstrap runs in a mount
# namespace too, so that what it mounts in the new root goes with it.
make_tarball() {
  local rel=$1 tarball tmp
  tarball=$cache/$rel-minbase.tar.gz
  [ -s "$tarball" ] && return 0
  echo "== debootstrap --variant=minbase $rel"
  tmp=$(mktemp -d "$work/debootstrap-$rel.XXXXXX")
  if ! unshare --mount --propagation private -- \
      debootstrap --variant=minbase --keyring="$keyring" "$rel" "$tmp/root" "$mirror"; then
    echo "test-fresh-root: debootstrap of $rel failed; if it could not check the release's signature, $keyring is too old: the Debian 13 keys came to Debian 12 with debian-archive-keyring 2023.3+deb12u2"
    return 1
  fi
  tar -C "$tmp/root" --numeric-owner -czf "$tarball.part" . && mv "$tarball.part" "$tarball"
  rm -rf --one-file-system "$tmp"
}

# Deletes a root, unless something is still mounted in it.
remove_root() {
  local root=$1
  if grep -q " $root/" /proc/self/mountinfo; then
    echo "test-fresh-root: something is still mounted in $root; left in place"
    return 1
  fi
  rm -rf --one-file-system "$root"
}

# run_release REL: makes the root and runs the commands in it, writing one
# result line per command to $work/REL.results.
run_release() {
  local rel=$1 results root archives
  results=$work/$rel.results root=$work/$rel archives=$cache/archives-$rel
  local start rc took frames line out note
  : >"$results"
  if ! make_tarball "$rel"; then
    echo "$rel setup: FAILED (debootstrap; see the log)" >>"$results"
    return
  fi
  mkdir -p "$root" "$archives/partial"
  tar -C "$root" -xzf "$cache/$rel-minbase.tar.gz"
  cp /etc/resolv.conf "$root/etc/resolv.conf"
  echo "made by libkorvane's scripts/test-fresh-root.sh" >"$root$marker"
  GIT_CONFIG_GLOBAL=$work/gitconfig git clone -q --no-hardlinks "$repo" "$root/root/libkorvane"
  git -C "$root/root/libkorvane" checkout -q --detach "$commit"

  local names=(demo save-zcos test)
  local commands=("scripts/demo.sh" "scripts/demo.sh --mirror --save-zcos" "scripts/test.sh")
  local limits=("$demo_limit" "$demo_limit" "$test_limit")
  for i in 0 1 2; do
    out=$logs/$rel-${names[$i]}.log
    echo "== $rel: ${commands[$i]} (as root, empty environment; output in $out)"
    start=$SECONDS
    rc=0
    # shellcheck disable=SC2086
    in_root "$root" "$archives" "${limits[$i]}" ${commands[$i]} >"$out" 2>&1 || rc=$?
    took=$((SECONDS - start))
    note=""
    case "${names[$i]}" in
      demo)
        frames=$(grep -o '[0-9]* of [0-9]* frames came back' "$out" | tail -1 || true)
        note=", ${frames:-no frame count printed}"
        [ -n "$frames" ] || [ "$rc" -ne 0 ] || rc=1 ;;
      save-zcos)
        grep -q 'diagram saved to' "$out" || { note=", no diagram saved"; [ "$rc" -ne 0 ] || rc=1; } ;;
      test)
        frames=$(grep -E '^[0-9]+ passed, [0-9]+ failed' "$out" | tail -1 || true)
        note=", suites: ${frames:-no summary printed}" ;;
    esac
    [ "$rc" -eq 124 ] && note+=", no end within ${limits[$i]} s"
    if [ "$rc" -eq 0 ]; then line="passed"; else line="FAILED"; fi
    echo "$rel ${names[$i]}: $line (exit $rc, $((took / 60)) min $((took % 60)) s$note)" | tee -a "$results"
  done
  # CTest's own records of the builds, for a failure that the output alone
  # does not explain.
  for t in "$root"/root/libkorvane/build/*/Testing/Temporary/LastTest.log; do
    [ -f "$t" ] || continue
    t_build=${t%/Testing/*}
    cp "$t" "$logs/$rel-ctest-${t_build##*/}.log"
  done
  remove_root "$root" || echo "$rel cleanup: FAILED (a mount outlived the run)" >>"$results"
}

pids=()
for rel in "${releases[@]}"; do
  run_release "$rel" >"$logs/$rel.log" 2>&1 &
  pids+=($!)
  echo "test-fresh-root: $rel started, log in build/fresh-root/$rel.log"
done
for pid in "${pids[@]}"; do
  wait "$pid" || true
done

for rel in "${releases[@]}"; do
  [ -s "$work/$rel.results" ] || echo "$rel: FAILED (no result; see build/fresh-root/$rel.log)" >"$work/$rel.results"
  while IFS= read -r line; do
    echo "test-fresh-root: $line"
    case "$line" in
      *": passed"*) result "$line" 0 ;;
      *) result "$line" 1
         name=${line%%:*}
         log=$logs/${name/ /-}.log
         [ -f "$log" ] || log=$logs/$rel.log
         echo "---- the end of build/fresh-root/$(basename "$log")"
         tail -n 40 "$log" | sed 's/^/    /' ;;
    esac
  done <"$work/$rel.results"
done
if ! grep -q " $work/" /proc/self/mountinfo; then
  rm -rf --one-file-system "$work"
fi
chown -R --reference="$repo" "$logs"
summary test-fresh-root
