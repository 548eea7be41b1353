#!/usr/bin/env bash
# scripts/fuzz with stand-ins for its package step and for cmake: the build is handed the job count of
# KVR_FUZZ_JOBS, the machine's processor count without it, and a count that is no positive number is
# refused before anything is built.
set -euo pipefail
fuzz="$1/scripts/fuzz"
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT

mkdir -p "$tree/scripts" "$tree/bin"
cp "$fuzz" "$tree/scripts/fuzz"
printf '#!/bin/sh\n' > "$tree/scripts/deps"
printf '#!/bin/sh\n[ "$1" = --build ] && echo "$*" >> "%s/builds"\nexit 0\n' "$tree" > "$tree/bin/cmake"
chmod +x "$tree/scripts/deps" "$tree/bin/cmake"
run() { PATH="$tree/bin:$PATH" "$tree/scripts/fuzz"; }

KVR_FUZZ_JOBS=3 run
(unset KVR_FUZZ_JOBS; run)
expected="--build build/fuzz -j 3
--build build/fuzz -j $(nproc)"
[ "$(cat "$tree/builds")" = "$expected" ] || { printf 'got:\n%s\nexpected:\n%s\n' "$(cat "$tree/builds")" "$expected"; exit 1; }

for bad in 0 -2 two; do
    if KVR_FUZZ_JOBS=$bad run 2>/dev/null; then echo "KVR_FUZZ_JOBS='$bad' was taken"; exit 1; fi
done
[ "$(wc -l < "$tree/builds")" -eq 2 ] || { echo "a refused job count still built"; exit 1; }
echo "ok"
