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
