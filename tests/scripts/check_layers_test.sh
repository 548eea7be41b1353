#!/usr/bin/env bash
# scripts/check-layers on a small tree of its own: an include of a later layer, or of a sibling of the
# own tier (the relay's three wings), fails the check and is named by file and line, and so does the
# include that closes a circle among a wing's file pairs; includes of the own layer (its sub-folders
# included), of earlier layers and of test helpers pass.
set -euo pipefail
check="$1/scripts/check-layers"
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT

mkdir -p "$tree/src/base" "$tree/src/net" "$tree/src/relay/post" "$tree/src/relay/register" "$tree/tests/net" \
         "$tree/src/relay/gather/serving" "$tree/src/relay/gather/state" "$tree/src/relay/download" \
         "$tree/src/relay/program" "$tree/tests/relay/gather/state"
printf '#include <string>\n#include "base/a.h"\n' > "$tree/src/base/a.h"
printf '#include "base/a.h"\n#include "net/b.h"\n#include "support/x.h"\n' > "$tree/tests/net/b_test.cpp"
printf '#include "net/b.h"\n#include "relay/register/c.h"\n' > "$tree/src/relay/post/d.h"
printf '#include "relay/gather/state/g.h"\n#include "relay/register/c.h"\n' > "$tree/src/relay/gather/serving/f.h"
printf '#include "relay/gather/serving/f.h"\n' > "$tree/tests/relay/gather/state/g_test.cpp"
printf '#include "relay/download/x.h"\n#include "relay/post/d.h"\n#include "relay/gather/serving/f.h"\n' \
    > "$tree/src/relay/program/p.cpp"
"$check" "$tree" >/dev/null || { echo "a tree in order was refused"; exit 1; }

printf '#include "base/a.h"\n\n#include "net/b.h"\n' > "$tree/src/base/c.cpp"
printf '#include "relay/post/d.h"\n' > "$tree/src/relay/register/e.h"
printf '#include "relay/register/c.h"\n#include "relay/download/x.h"\n' > "$tree/src/relay/post/h.cpp"
printf '#include "relay/post/d.h"\n' > "$tree/tests/relay/gather/state/i_test.cpp"
printf '#include "relay/program/p.h"\n' > "$tree/src/relay/download/j.h"
printf '#include "relay/post/l.h"\n' > "$tree/src/relay/post/k.h"
printf '#include "relay/post/k.h"\n' > "$tree/src/relay/post/l.cpp"
if output=$("$check" "$tree" 2>/dev/null); then
    echo "wrong-way includes passed"; exit 1
fi
expected='src/base/c.cpp:3: base includes "net/b.h" of the later layer net
src/relay/download/j.h:1: relay/download includes "relay/program/p.h" of the later layer relay/program
src/relay/post/h.cpp:2: relay/post includes "relay/download/x.h" of its sibling layer relay/download
src/relay/post/l.cpp:1: relay/post includes "relay/post/k.h", closing the circle relay/post/k -> relay/post/l -> relay/post/k
src/relay/register/e.h:1: relay/register includes "relay/post/d.h" of the later layer relay/post
tests/relay/gather/state/i_test.cpp:1: relay/gather includes "relay/post/d.h" of its sibling layer relay/post'
[ "$(sort <<<"$output")" = "$expected" ] || { printf 'got:\n%s\nexpected:\n%s\n' "$output" "$expected"; exit 1; }
echo "ok"
