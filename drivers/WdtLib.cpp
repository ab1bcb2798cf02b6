// Watchdog timer. ENABLE is only ever changed through its bit-band alias (WdtGo), so that
// configuring the watchdog never starts or stops it.
#include "WdtLib.h"

int WdtCfg(int iPre, int iInt, int iPd) {
    const int iCon = pMVX_WDT->T3CON;
    pMVX_WDT->T3CON = (iCon & T3CON_ENABLE) | T3CON_MOD_PERIODIC | iPre | iInt | iPd;
    return 1;
}

int WdtGo(int iEnable) {
    T3CON_ENABLE_BBA = iEnable != 0 ? 1u : 0u;
    return 1;
}

int WdtLd(int iTld) {
    pMVX_WDT->T3LD = iTld;
    return 1;
}

int WdtVal() {
    return pMVX_WDT->T3VAL;
}

int WdtSta() {
    return pMVX_WDT->T3STA;
}

// While CLRI is set the previous clear command is still being taken; the caller may retry.
int WdtClrInt() {
    if (T3STA_CLRI_BBA != 0u) {
        return 0;
    }
    pMVX_WDT->T3CLRI = T3CLRI_VALUE_CLR;
    return 1;
}
