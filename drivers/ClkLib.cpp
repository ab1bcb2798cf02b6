#include "ClkLib.h"
