#!/usr/bin/env bash
# The "titles" project's files (the title card's graph and its timeline), written by our own
# generator; the output is the same on every run, so a checkout's committed files stay as they are.
set -euo pipefail
cd "$(dirname "$0")/../.."
python3 tools/sample/make_titles.py assets
