#!/usr/bin/env bash
# Starts the program for the driver and records its exit status, so a test can see how it ended.
"$VELOMIR_BIN" "$@"
status=$?
[ -n "${E2E_STATUS_FILE:-}" ] && echo "$status" > "$E2E_STATUS_FILE.tmp" && mv "$E2E_STATUS_FILE.tmp" "$E2E_STATUS_FILE"
exit $status
