#!/bin/sh
# Stand-in for sendmail that Dovecot's Sieve runs for redirect and vacation: the first argument is
# the outbox folder (from the configuration), the rest are sendmail's. Each message becomes one
# file N.eml in the outbox, headed by "X-Harness-Args:" with sendmail's arguments.
outbox=$1
shift
name="$outbox/$(date +%s%N).$$"
{ printf 'X-Harness-Args: %s\n' "$*"; cat; } > "$name.tmp" && mv "$name.tmp" "$name.eml"
