#!/usr/bin/env bash
# `dravik checksum` on a 1 GiB file side by side with sha256sum and `openssl dgst -sha256`: checks that all
# three print the same digest, then times each whole process a few times from the page cache.
# Usage: bench/checksum_compare.sh [path/to/dravik] [runs]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dravik=${1:-$root/build/release/dravik}
runs=${2:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
file=$work/one-gib
head -c 1073741824 /dev/urandom >"$file"

ours=$("$dravik" checksum "$file")
theirs=$(sha256sum "$file" | cut -d' ' -f1)
openssl_digest=$(openssl dgst -sha256 -r "$file" | cut -d' ' -f1)
if [ "$ours" != "$theirs" ] || [ "$ours" != "$openssl_digest" ]; then
  echo "digests differ: dravik $ours, sha256sum $theirs, openssl $openssl_digest" >&2
  exit 1
fi
echo "digest: $ours"

TIMEFORMAT='%R s wall, %U s user, %S s sys'
for name in dravik sha256sum openssl; do
  case $name in
    dravik) cmd=("$dravik" checksum "$file") ;;
    sha256sum) cmd=(sha256sum "$file") ;;
    openssl) cmd=(openssl dgst -sha256 "$file") ;;
  esac
  for ((i = 0; i < runs; i++)); do
    printf '%-10s ' "$name"
    { time "${cmd[@]}" >/dev/null; } 2>&1
  done
done
