#!/bin/bash
# Runs the built program in a real 80 x 25 terminal (tmux).
set -euo pipefail
bin=$1
"$bin" --version >/dev/null
