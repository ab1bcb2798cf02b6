/*
 * Turns one set of settings into the five register words by handing each field, unchanged and
 * unchecked, to its register's encoder.
 */
#include "ZorvanSettings.h"

void EncodeSettings(const ZorvanSettings& s, ZorvanWords& words) {
    Reg0(s.MuxOut, s.INT_Value, s.FRAC_Value, words.R0);
    Reg1(s.PHASE_Value, words.R1);
    Reg2(s.NoiseMode, s.Csr, s.CurrSett, s.Prescalar, s.RDiv, s.RDoub, s.RCount, s.MOD_Value,
         words.R2);
    Reg3(s.SigDelRst, s.Ldp, s.PdPol, s.PowDwn, s.CpState, s.CountRst, words.R3);
    Reg4(s.ClkDiv, s.ClkDivVal, words.R4);
}
