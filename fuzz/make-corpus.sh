#!/usr/bin/env bash
# Writes the fuzzers' seed corpus: small generated captures in both mail
# forms, and configuration files.  Usage: make-corpus.sh GEN_CAPTURE OUTDIR
set -eu
gen=$1
out=$2
mkdir -p "$out/import" "$out/config"
for seed in 1 2 3 4 5 6; do
  "$gen" --seed "$seed" --messages $((3 + seed)) --mail 30 --office 20 --long 20 --paging 30 --repeat 30 \
    --lines 2 "$out/import/list$seed.log" >/dev/null
done
for seed in 1 2 3; do
  "$gen" --seed "$seed" --messages 5 --mail 60 --office 10 --lines 2 --from-mail "$out/import/from$seed.log" >/dev/null
done
"$gen" --messages 1 --config "$out/config/list.cfg" /dev/null >/dev/null
"$gen" --messages 1 --from-mail --config "$out/config/from.cfg" /dev/null >/dev/null
cp "$(dirname "$0")/config-seed.cfg" "$out/config/"
