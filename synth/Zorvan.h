// The Zorvan synthesizer: its five register words R0 to R4, their encoders, the load
// sequence that shifts them in over SPI port 0, and the operator console's field prompts
// and register dumps.
//
// Field parameters come in two forms: raw fields, which an encoder shifts into place, and
// positioned values (the one-bit switches and the two mode fields), already at their bit
// position, which an encoder ORs in as they are. No encoder masks or checks a parameter:
// keeping values inside their fields is the caller's duty.
#pragma once

#include <cstdint>

// One register word as four bytes, most significant first; each element holds 0 to 255.
constexpr unsigned kRegisterByteCount = 4;
using RegisterBytes = std::uint32_t[kRegisterByteCount];

// Encoders: each overwrites all four elements of its RegisterBytes.
void Reg0(std::uint32_t MuxOut, std::uint32_t INT_Value, std::uint32_t FRAC_Value,
          std::uint32_t* r0);
void Reg1(std::uint32_t PHASE_Value, std::uint32_t* r1);
void Reg2(std::uint32_t NoiseMode, std::uint32_t Csr, std::uint32_t CurrSett,
          std::uint32_t Prescalar, std::uint32_t RDiv, std::uint32_t RDoub, std::uint32_t RCount,
          std::uint32_t MOD_Value, std::uint32_t* r2);
void Reg3(std::uint32_t SigDelRst, std::uint32_t Ldp, std::uint32_t PdPol, std::uint32_t PowDwn,
          std::uint32_t CpState, std::uint32_t CountRst, std::uint32_t* r3);
void Reg4(std::uint32_t ClkDiv, std::uint32_t ClkDivVal, std::uint32_t* r4);

// The word that a RegisterBytes carries (unmasked: an element above 255 spills upward).
std::uint32_t ArrToByte(const std::uint32_t* arr);

// Load sequence R4, R3, R2, R1, R0. `mode` 0 writes the five words once; any other value
// runs the fifteen-exchange read-back pass and fills ReadR0 to ReadR4, which write mode never
// touches.
void DataTransferZorvan(std::uint8_t mode, const std::uint32_t* R0, const std::uint32_t* R1,
                        const std::uint32_t* R2, const std::uint32_t* R3, const std::uint32_t* R4,
                        std::uint32_t* ReadR0, std::uint32_t* ReadR1, std::uint32_t* ReadR2,
                        std::uint32_t* ReadR3, std::uint32_t* ReadR4);

// Operator console: field prompts. Each prints its register's header (first field of a
// register only) and its field text, then takes the reply as one or two raw bytes (first byte
// high) and returns it in the form its encoder takes. No prompt checks the reply against the
// range or choices it prints: that is left to the caller.
std::uint32_t DispMuxOut();     // Reg0 MuxOut, raw, 1 byte
std::uint32_t DispINTvalue();   // Reg0 INT_Value, raw, 2 bytes
std::uint32_t DispFRACvalue();  // Reg0 FRAC_Value, raw, 2 bytes
std::uint32_t DispPHASEvalue(); // Reg1 PHASE_Value, raw, 2 bytes
std::uint32_t DispNoiseMode();  // Reg2 NoiseMode: 0 or 0x60000000
std::uint32_t DispCsr();        // Reg2 Csr: 0 or 0x10000000
std::uint32_t DispCurrSett();   // Reg2 CurrSett, raw, 1 byte
std::uint32_t DispPrescalar();  // Reg2 Prescalar: 0 or 0x400000
std::uint32_t DispRDiv();       // Reg2 RDiv: 0 or 0x200000
std::uint32_t DispRDoub();      // Reg2 RDoub: 0 or 0x100000
std::uint32_t DispRCount();     // Reg2 RCount, raw, 1 byte
std::uint32_t DispMODvalue();   // Reg2 MOD_Value, raw, 2 bytes
std::uint32_t DispSigDelRst();  // Reg3 SigDelRst: 0 or 0x4000
std::uint32_t DispLdp();        // Reg3 Ldp: 0 or 0x80
std::uint32_t DispPdPol();      // Reg3 PdPol: 0 or 0x40
std::uint32_t DispPowDwn();     // Reg3 PowDwn: 0 or 0x20
std::uint32_t DispCpState();    // Reg3 CpState: 0 or 0x10
std::uint32_t DispCountRst();   // Reg3 CountRst: 0 or 0x8
std::uint32_t DispClkDiv();     // Reg4 ClkDiv: 0, 0x80000, 0x100000 or 0x180000
std::uint32_t DispClkDivVal();  // Reg4 ClkDivVal, raw, 2 bytes

// The choice prompts once more, also giving the reply byte as the receive returned it, for a
// caller that checks the byte against the choices the text names: the positioned value they
// return no longer tells 0x01 from 0xFF.
std::uint32_t DispNoiseMode(std::uint32_t& reply);
std::uint32_t DispCsr(std::uint32_t& reply);
std::uint32_t DispPrescalar(std::uint32_t& reply);
std::uint32_t DispRDiv(std::uint32_t& reply);
std::uint32_t DispRDoub(std::uint32_t& reply);
std::uint32_t DispSigDelRst(std::uint32_t& reply);
std::uint32_t DispLdp(std::uint32_t& reply);
std::uint32_t DispPdPol(std::uint32_t& reply);
std::uint32_t DispPowDwn(std::uint32_t& reply);
std::uint32_t DispCpState(std::uint32_t& reply);
std::uint32_t DispCountRst(std::uint32_t& reply);
std::uint32_t DispClkDiv(std::uint32_t& reply);

// Register dumps: a header, then the word as eight upper-case hexadecimal digits.
void DispR0(std::uint32_t reg0);
void DispR1(std::uint32_t reg1);
void DispR2(std::uint32_t reg2);
void DispR3(std::uint32_t reg3);
void DispR4(std::uint32_t reg4);
