#!/usr/bin/env bash
# Runs one Windows program under wine, bounded in time (WINE_RUN_SECONDS, default 600).
# The wine session must be up already (scripts/wine-session.sh).
exec timeout --kill-after=10 "${WINE_RUN_SECONDS:-600}" wine "$@"
