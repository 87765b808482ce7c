#!/usr/bin/env bash
# The window walk grew into the dealer's journey: scripts/journey.sh, with the same options.
exec "$(dirname "$0")/journey.sh" "$@"
