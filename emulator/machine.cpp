// The emulated machine.
#include "emulator/machine.h"
