#include "WdtLib.h"
