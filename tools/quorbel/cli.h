// SPDX-License-Identifier: BSD-2-Clause
// The quorbel tool's shared pieces, for the command families: one header per job.
#pragma once

#include "commands.h"
#include "failure.h"
#include "files.h"
#include "hex.h"
#include "narrator.h"
#include "output.h"
#include "secrets.h"
#include "terminal.h"
