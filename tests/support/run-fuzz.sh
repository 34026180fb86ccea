#!/bin/bash
# Builds one libFuzzer target with clang (apart from the g++ build) and runs
# it for a bounded time on a copy of its seed corpus.
# usage: run-fuzz.sh <source dir> <work dir> <seconds> <target.cpp> <seed dir> <library sources...>
set -euo pipefail
src=$1 work=$2 seconds=$3 target=$4 seeds=$5
shift 5
name=$(basename "$target" .cpp)
mkdir -p "$work/$name-corpus"
cp -n "$seeds"/* "$work/$name-corpus/" 2>/dev/null || true
clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$src/src" "$target" "$@" $(pkg-config --cflags --libs re2) -o "$work/$name"
cd "$work"
exec "./$name" -max_total_time="$seconds" -max_len=4096 -rss_limit_mb=2048 -timeout=10 \
  -print_final_stats=1 "$name-corpus"
