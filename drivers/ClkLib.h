// Clock control: clock divider and source, clock-out, peripheral dividers and gates, crystal.
#pragma once

#include "Mirvex.h"

int ClkCfg(int iCd, int iClkSrc, int iSysClockDiv, int iClkOut);
int ClkSel(int iSpiCd, int iI2cCd, int iUrtCd, int iPwmCd);
int ClkDis(int iClkDis);
int XOSCCfg(int iXosc);
