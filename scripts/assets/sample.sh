#!/usr/bin/env bash
# The "sample" project's files (its meshes, graph and timeline), written by our own
# generator; the output is the same on every run, so a checkout's committed files stay as they are.
set -euo pipefail
cd "$(dirname "$0")/../.."
python3 tools/sample/make_sample_scene.py assets
