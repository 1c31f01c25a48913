#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Fails, listing them, when source files lack the licence line (tools/dev/add-spdx.sh adds it).
exec "$(dirname "$0")/add-spdx.sh" --check "$@"
