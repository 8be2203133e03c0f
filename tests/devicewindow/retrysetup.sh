#!/usr/bin/env bash
# Runs a window-manager test; when only its set-up failed (its own X server and openbox did
# not come up in time on a loaded machine), runs it again, at most three times. A failure of
# any check after the set-up counts at once.
#   retrysetup.sh TEST_EXECUTABLE [args...]
set -u
for attempt in 1 2 3; do
    output="$("$@" 2>&1)"
    status=$?
    printf '%s\n' "$output"
    if [ $status -eq 0 ]; then
        exit 0
    fi
    if ! printf '%s\n' "$output" | grep -q '^FAIL!  : TestWindowManager::initTestCase()'; then
        exit $status
    fi
    echo "window-manager set-up failed (attempt $attempt): starting it again"
done
exit 1
