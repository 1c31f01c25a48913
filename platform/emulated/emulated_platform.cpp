#include "emulator/machine.h"
