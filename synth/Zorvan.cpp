#include "Zorvan.h"

#include "MirvexDriver.h"

namespace {

// Lowest bit of each raw field.
constexpr unsigned kMuxOutShift = 27;
constexpr unsigned kIntShift = 15;
constexpr unsigned kFracShift = 3;
constexpr unsigned kPhaseShift = 3;
constexpr unsigned kCurrSettShift = 24;
constexpr unsigned kRCountShift = 15;
constexpr unsigned kModShift = 3;
constexpr unsigned kClkDivValShift = 7;

// Register numbers, in control bits 2:0 of each word.
constexpr std::uint32_t kControlR0 = 0;
constexpr std::uint32_t kControlR1 = 1;
constexpr std::uint32_t kControlR2 = 2;
constexpr std::uint32_t kControlR3 = 3;
constexpr std::uint32_t kControlR4 = 4;

void SplitWord(std::uint32_t word, std::uint32_t* bytes) {
    bytes[0] = (word >> 24) & 0xFFu;
    bytes[1] = (word >> 16) & 0xFFu;
    bytes[2] = (word >> 8) & 0xFFu;
    bytes[3] = word & 0xFFu;
}

// One word out, its response into `response`, then the inter-word pause the chip needs.
void ExchangeWord(const std::uint32_t* word, std::uint32_t* response) {
    SpiFunction(word, response, kRegisterByteCount);
    Delay1(2);
}

} // namespace

void Reg0(std::uint32_t MuxOut, std::uint32_t INT_Value, std::uint32_t FRAC_Value,
          std::uint32_t* r0) {
    SplitWord((MuxOut << kMuxOutShift) | (INT_Value << kIntShift) | (FRAC_Value << kFracShift) |
                  kControlR0,
              r0);
}

void Reg1(std::uint32_t PHASE_Value, std::uint32_t* r1) {
    SplitWord((PHASE_Value << kPhaseShift) | kControlR1, r1);
}

void Reg2(std::uint32_t NoiseMode, std::uint32_t Csr, std::uint32_t CurrSett,
          std::uint32_t Prescalar, std::uint32_t RDiv, std::uint32_t RDoub, std::uint32_t RCount,
          std::uint32_t MOD_Value, std::uint32_t* r2) {
    SplitWord(NoiseMode | Csr | (CurrSett << kCurrSettShift) | Prescalar | RDiv | RDoub |
                  (RCount << kRCountShift) | (MOD_Value << kModShift) | kControlR2,
              r2);
}

void Reg3(std::uint32_t SigDelRst, std::uint32_t Ldp, std::uint32_t PdPol, std::uint32_t PowDwn,
          std::uint32_t CpState, std::uint32_t CountRst, std::uint32_t* r3) {
    SplitWord(SigDelRst | Ldp | PdPol | PowDwn | CpState | CountRst | kControlR3, r3);
}

void Reg4(std::uint32_t ClkDiv, std::uint32_t ClkDivVal, std::uint32_t* r4) {
    SplitWord(ClkDiv | (ClkDivVal << kClkDivValShift) | kControlR4, r4);
}

std::uint32_t ArrToByte(const std::uint32_t* arr) {
    std::uint32_t word = arr[0];
    for (unsigned i = 1; i < kRegisterByteCount; ++i) {
        word = (word << 8) | arr[i];
    }
    return word;
}

void DataTransferZorvan(std::uint8_t mode, const std::uint32_t* R0, const std::uint32_t* R1,
                        const std::uint32_t* R2, const std::uint32_t* R3, const std::uint32_t* R4,
                        std::uint32_t* ReadR0, std::uint32_t* ReadR1, std::uint32_t* ReadR2,
                        std::uint32_t* ReadR3, std::uint32_t* ReadR4) {
    // Responses nobody wants land here.
    RegisterBytes IpBuff0 = {};
    RegisterBytes IpBuff1 = {};
    RegisterBytes IpBuff2 = {};
    RegisterBytes IpBuff3 = {};
    RegisterBytes IpBuff4 = {};

    ExchangeWord(R4, IpBuff4);
    ExchangeWord(R3, IpBuff3);
    ExchangeWord(R2, IpBuff2);
    ExchangeWord(R1, IpBuff1);
    ExchangeWord(R0, IpBuff0);
    if (mode == 0) {
        return;
    }

    // Each read-back buffer takes the bytes that come back while the word after its own
    // goes out: R4's during R3, ..., R0's during the R4 that follows it.
    ExchangeWord(R4, IpBuff4);
    ExchangeWord(R3, ReadR4);
    ExchangeWord(R2, ReadR3);
    ExchangeWord(R1, ReadR2);
    ExchangeWord(R0, ReadR1);
    ExchangeWord(R4, ReadR0);
    // Finish with a complete load sequence so the chip ends as after write mode.
    ExchangeWord(R3, IpBuff4);
    ExchangeWord(R2, IpBuff4);
    ExchangeWord(R1, IpBuff4);
    ExchangeWord(R0, IpBuff4);
}
