#include "UrtLib.h"
