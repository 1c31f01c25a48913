// SPDX-License-Identifier: BSD-2-Clause
// The quorbel tool's shared pieces, for the command families: one header per job.
#pragma once

#include "tools/quorbel/commands.h"
#include "tools/quorbel/failure.h"
#include "tools/quorbel/files.h"
#include "tools/quorbel/hex.h"
#include "tools/quorbel/narrator.h"
#include "tools/quorbel/output.h"
#include "tools/quorbel/secrets.h"
#include "tools/quorbel/terminal.h"
