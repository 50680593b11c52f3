#!/usr/bin/env bash
# Runs a command while N busy processes load the machine, to check that the
# tests give the same verdict on a busy machine as on a quiet one:
#
#   scripts/with-stress.sh N command [arguments...]
#
# e.g. scripts/with-stress.sh 15 ctest --test-dir build -j 15 --output-on-failure
#
# The busy processes are stopped when the command ends, also when it fails or
# is interrupted. The load average is sampled every 5 s; the highest one-minute
# figure is printed at the end. The exit status is the command's.
set -uo pipefail

if [ $# -lt 2 ] || ! [[ "$1" =~ ^[0-9]+$ ]]; then
  echo "usage: $0 N command [arguments...]" >&2
  exit 2
fi
count="$1"
shift

busy=()
sampler=""
peak_file="$(mktemp)"
stop_stress() {
  for pid in "${busy[@]}"; do kill "$pid" 2>/dev/null; done
  [ -n "$sampler" ] && kill "$sampler" 2>/dev/null
  wait "${busy[@]}" $sampler 2>/dev/null
  busy=()
  sampler=""
}
trap 'stop_stress; rm -f "$peak_file"' EXIT
trap 'exit 130' INT TERM

for ((i = 0; i < count; i++)); do
  bash -c 'while :; do :; done' &
  busy+=("$!")
done

# Keeps the highest one-minute load average in the file.
(
  peak=0
  while :; do
    now="$(cut -d' ' -f1 /proc/loadavg)"
    if awk -v a="$now" -v b="$peak" 'BEGIN { exit !(a > b) }'; then
      peak="$now"
      echo "$peak" >"$peak_file"
    fi
    sleep 5
  done
) &
sampler="$!"

echo "with-stress: ${count} busy processes beside: $*"
"$@"
status=$?
stop_stress
echo "with-stress: exit status ${status}, highest load average $(cat "$peak_file" 2>/dev/null || echo unknown)"
exit "$status"
