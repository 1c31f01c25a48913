// The platform interface over the emulator's machine.
#include "access/platform.h"
