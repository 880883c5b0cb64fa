#!/usr/bin/env bash
# Runs libFuzzer binaries one after another, each for a fixed time, and prints
# executions and findings per target. Exits 1 if any target found something.
#   run_targets.sh <seconds> <fuzz-source-dir> <work-dir> <binary>...
# New corpus entries go to <work-dir>/corpus/<name>/ (the seed corpus in the
# repository stays untouched), crash inputs to <work-dir>/findings/<name>/.
set -uo pipefail

if (($# < 3)); then
  echo "usage: $0 <seconds> <fuzz-source-dir> <work-dir> <binary>..." >&2
  exit 2
fi
seconds=$1
source_dir=$2
work=$3
shift 3

status=0
for binary in "$@"; do
  name=$(basename "$binary")
  corpus="$work/corpus/$name"
  findings="$work/findings/$name"
  log="$work/$name.log"
  mkdir -p "$corpus" "$findings"
  before=$(ls -1 "$findings" | sort)

  args=(-max_total_time="$seconds" -print_final_stats=1 -timeout=30
        -artifact_prefix="$findings/")
  [[ -f "$source_dir/$name.dict" ]] && args+=(-dict="$source_dir/$name.dict")
  "$binary" "${args[@]}" "$corpus" "$source_dir/corpus/$name" >"$log" 2>&1
  rc=$?

  executions=$(sed -n 's/^stat::number_of_executed_units: *\([0-9]*\).*/\1/p' "$log" | tail -n 1)
  new=$(comm -13 <(echo "$before") <(ls -1 "$findings" | sort) | sed '/^$/d')
  count=$(echo -n "$new" | grep -c '^' || true)
  echo "$name: ${executions:-?} executions, $count findings (exit status $rc, log $log)"
  if ((rc != 0 || count > 0)); then
    status=1
    grep -m 20 -E 'ERROR|SUMMARY|runtime error|invariant' "$log" | sed 's/^/  /'
    [[ -n $new ]] && sed "s|^|  finding: $findings/|" <<<"$new"
  fi
done
exit $status
