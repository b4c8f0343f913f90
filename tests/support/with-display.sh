#!/usr/bin/env bash
# Runs a test under a private session D-Bus and its own Xvfb display.
set -euo pipefail
exec dbus-run-session -- xvfb-run -a -s "-screen 0 1280x800x24 +extension Composite" "$@"
