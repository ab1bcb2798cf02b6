#include "DioLib.h"
