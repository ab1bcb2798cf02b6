// Watchdog timer (the timer-3 registers T3LD, T3VAL, T3CON, T3CLRI, T3STA).
#pragma once

#include "Mirvex.h"

int WdtCfg(int iPre, int iInt, int iPd);
int WdtGo(int iEnable);
int WdtLd(int iTld);
int WdtVal();
int WdtSta();
int WdtClrInt();
