#!/usr/bin/env bash
# scripts/run.sh refuses an argument it does not know before it installs,
# configures or builds anything: one line naming it, status 2, and no other
# output (the install and the build print their own lines first).
set -uo pipefail
run=${KVO_SOURCE_DIR:?}/scripts/run.sh
failures=0
# ARGS | status | what the line says
while IFS='|' read -r args want_status want_line; do
  out=$(bash "$run" $args 2>&1); status=$?
  if [ "$status" = "$want_status" ] && [ "$out" = "$want_line" ]; then
    echo "ok: run.sh $args: $out"
  else
    echo "FAILED: run.sh $args: status $status (expected $want_status), output:"
    echo "$out"
    failures=$((failures + 1))
  fi
done <<'CASES'
--consol|2|run.sh: unknown argument '--consol' (--console, --log-level replies|all; --help tells more)
--console --log-level|2|run.sh: --log-level takes replies or all, not ''
--log-level everything|2|run.sh: --log-level takes replies or all, not 'everything'
--log-level --console|2|run.sh: --log-level takes replies or all, not '--console'
--console --log-level all extra|2|run.sh: unknown argument 'extra' (--console, --log-level replies|all; --help tells more)
CASES
out=$(bash "$run" --help); status=$?
case $out in
  "usage: scripts/run.sh"*) [ $status = 0 ] && echo "ok: run.sh --help" ;;
  *) echo "FAILED: run.sh --help: status $status: $out"; failures=$((failures + 1)) ;;
esac
[ $failures -eq 0 ] && echo "all cases behave" || echo "$failures failed"
[ $failures -eq 0 ]
