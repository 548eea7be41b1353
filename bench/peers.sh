#!/usr/bin/env bash
# The relay against its peers, from one run, each comparison as ratios ours / theirs:
#   (a) cached downloads: bench/file_server_benchmark.sh SECONDS 1 (the relay against nginx, 1 KiB
#       and 10 MiB at 1, 64 and 512 connections, by SHA-1 and by action and index);
#   (b) a miss storm: miss-storm CLIENTS MIB (a child relay with an empty cache against Squid as a
#       caching proxy, both in front of the same parent relay; see bench/miss_storm.cpp);
#   (c) verification of a download: hash-file (HashFile against `openssl dgst -sha1` on a 1 GiB file).
# Then a summary of the ratios. Builds build/release (Release, no tests) with -j$JOBS (default 4) and
# installs nginx and wrk when missing (scripts/deps bench).
#
# Usage: bench/peers.sh [SECONDS] [CLIENTS] [MIB]   (defaults 3, 1000 and 100)
# SERVER_CPUS and WRK_CPUS (taskset CPU lists) pin (a)'s servers and wrk, as
# file_server_benchmark.sh reads them; STORM_CPUS pins (b) (the program, its relays and Squid) and
# HASH_CPUS pins (c). MISS_STORM_TIME_LIMIT (seconds, default 1200) bounds each storm.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-3}
clients=${2:-1000}
mib=${3:-100}
pin() { # pin CPUS COMMAND...: the command under taskset when CPUS is not empty
  local cpus=$1
  shift
  if [ -n "$cpus" ]; then taskset -c "$cpus" "$@"; else "$@"; fi
}
free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

scripts/deps bench
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKVR_TESTS=OFF -DKVR_FUZZ=OFF >/dev/null
cmake --build build/release -j"${JOBS:-4}" --target kvrrelay kvrreg hash-file miss-storm >/dev/null

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
echo "$(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"

echo
echo "== (a) cached downloads: the relay against nginx"
OUR_PORT=$(free_port) NGINX_PORT=$(free_port) bench/file_server_benchmark.sh "$seconds" 1 | tee "$out/a"

echo
echo "== (b) miss storm: $clients clients, one file of $mib MiB, the relay against Squid"
storm_status=0
pin "${STORM_CPUS:-}" build/release/bench/miss-storm "$clients" "$mib" | tee "$out/b" || storm_status=1

echo
echo "== (c) verification: HashFile against openssl dgst -sha1"
hash_status=0
pin "${HASH_CPUS:-}" build/release/bench/hash-file | tee "$out/c" || hash_status=1

echo
echo "== Ratios ours / theirs ((a) rates: above 1 is faster for ours; (b), (c) times, bytes, memory: below 1 is less)"
awk '$4 == "|" && $3 ~ /^[0-9]+$/ {
  printf "(a) %-9s %-5s %3d connections: requests/s %s, MB/s %s\n", $1, $2, $3, $7, $11
}' "$out/a"
sed -n 's/^ratios relay \/ squid: /(b) /p' "$out/b"
sed -n 's/^ratio (ours\/openssl) /(c) time of HashFile \/ openssl dgst: /p' "$out/c"
echo "$(date -u '+%H:%M UTC'), load average $(cut -d' ' -f1-3 /proc/loadavg)"
[ "$storm_status" = 0 ] && [ "$hash_status" = 0 ]
