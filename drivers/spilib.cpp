#include "spilib.h"
