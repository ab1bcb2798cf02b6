#include "Zorvan.h"

#include "MirvexDriver.h"
#include "ZorvanConsoleTexts.h"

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
    // Responses nobody wants land here. In the first load sequence IpBuff[n] takes what comes
    // back while Rn goes out; after it, the opening R4 of read-back and the closing R3 to R0
    // all go to IpBuff4. One array, so that clearing it is one call.
    RegisterBytes IpBuff[5] = {};
    std::uint32_t* const IpBuff0 = IpBuff[0];
    std::uint32_t* const IpBuff1 = IpBuff[1];
    std::uint32_t* const IpBuff2 = IpBuff[2];
    std::uint32_t* const IpBuff3 = IpBuff[3];
    std::uint32_t* const IpBuff4 = IpBuff[4];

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

// ---------------------------------------------------------------------------------------------
// Operator console: field prompts and register dumps. Their texts (ZorvanConsoleTexts.h) are
// the console's interface, byte for byte.
// ---------------------------------------------------------------------------------------------

// Nothing in the power-on image calls the prompts and dumps, yet they belong in it: they go
// to one section that the linker script keeps (KEEP) from section garbage collection.
#ifdef MIRVEX_TARGET
#define MIRVEX_CONSOLE_ENTRY __attribute__((used, section(".text.console")))
#else
#define MIRVEX_CONSOLE_ENTRY
#endif

namespace {

// Positioned values of the one-bit and mode fields, as the encoders OR them in.
constexpr std::uint32_t kLowSpurMode = 0x60000000;
constexpr std::uint32_t kCsrEnabled = 0x10000000;
constexpr std::uint32_t kPrescaler89 = 0x00400000;
constexpr std::uint32_t kRDividerEnabled = 0x00200000;
constexpr std::uint32_t kRDoublerEnabled = 0x00100000;
constexpr std::uint32_t kSigmaDeltaResetDisabled = 0x00004000;
constexpr std::uint32_t kLockDetect6ns = 0x80;
constexpr std::uint32_t kPhaseDetectorPositive = 0x40;
constexpr std::uint32_t kPowerDownEnabled = 0x20;
constexpr std::uint32_t kChargePumpThreeState = 0x10;
constexpr std::uint32_t kCounterResetEnabled = 0x08;
constexpr std::uint32_t kClkDivOff = 0;
constexpr std::uint32_t kClkDivFastLock = 0x00080000;
constexpr std::uint32_t kClkDivResync = 0x00100000;
constexpr std::uint32_t kClkDivReserved = 0x00180000;

// Everything is sent before the wait for the first reply byte begins.
std::uint32_t Ask(const char* header, const char* text, std::uint8_t replyBytes) {
    if (header != nullptr) {
        PutString(header);
    }
    PutString(text);
    return ReceiveFromUart(replyBytes);
}

// A two-choice field: any non-zero byte is the 0x01 choice.
constexpr std::uint32_t Switch(std::uint32_t reply, std::uint32_t positioned) {
    return reply != 0 ? positioned : 0;
}

std::uint32_t AskSwitch(const char* header, const char* text, std::uint32_t positioned) {
    return Switch(Ask(header, text, 1), positioned);
}

std::uint32_t ClockDivMode(std::uint32_t reply) {
    if (reply == 0x00) {
        return kClkDivOff;
    }
    if (reply == 0x01) {
        return kClkDivFastLock;
    }
    if (reply == 0x10) {
        return kClkDivResync;
    }
    return kClkDivReserved; // 0x11 and every byte the text does not list
}

void Dump(const char* header, std::uint32_t word) {
    PutString(header);
    PutData(word);
}

} // namespace

MIRVEX_CONSOLE_ENTRY std::uint32_t DispMuxOut() {
    return Ask(kR0Header, kMuxOutText, 1);
}
MIRVEX_CONSOLE_ENTRY std::uint32_t DispINTvalue() {
    return Ask(nullptr, kIntText, 2);
}
MIRVEX_CONSOLE_ENTRY std::uint32_t DispFRACvalue() {
    return Ask(nullptr, kFracText, 2);
}
MIRVEX_CONSOLE_ENTRY std::uint32_t DispPHASEvalue() {
    return Ask(kR1Header, kPhaseText, 2);
}

MIRVEX_CONSOLE_ENTRY std::uint32_t DispNoiseMode() {
    return AskSwitch(kR2Header, kNoiseModeText, kLowSpurMode);
}
MIRVEX_CONSOLE_ENTRY std::uint32_t DispCsr() {
    return AskSwitch(nullptr, kCsrText, kCsrEnabled);
}
MIRVEX_CONSOLE_ENTRY std::uint32_t DispCurrSett() {
    return Ask(nullptr, kCurrSettText, 1);
}
MIRVEX_CONSOLE_ENTRY std::uint32_t DispPrescalar() {
    return AskSwitch(nullptr, kPrescalarText, kPrescaler89);
}
MIRVEX_CONSOLE_ENTRY std::uint32_t DispRDiv() {
    return AskSwitch(nullptr, kRDivText, kRDividerEnabled);
}
MIRVEX_CONSOLE_ENTRY std::uint32_t DispRDoub() {
    return AskSwitch(nullptr, kRDoubText, kRDoublerEnabled);
}
MIRVEX_CONSOLE_ENTRY std::uint32_t DispRCount() {
    return Ask(nullptr, kRCountText, 1);
}
MIRVEX_CONSOLE_ENTRY std::uint32_t DispMODvalue() {
    return Ask(nullptr, kModText, 2);
}

MIRVEX_CONSOLE_ENTRY std::uint32_t DispSigDelRst() {
    return AskSwitch(kR3Header, kSigDelRstText, kSigmaDeltaResetDisabled);
}
MIRVEX_CONSOLE_ENTRY std::uint32_t DispLdp() {
    return AskSwitch(nullptr, kLdpText, kLockDetect6ns);
}
MIRVEX_CONSOLE_ENTRY std::uint32_t DispPdPol() {
    return AskSwitch(nullptr, kPdPolText, kPhaseDetectorPositive);
}
MIRVEX_CONSOLE_ENTRY std::uint32_t DispPowDwn() {
    return AskSwitch(nullptr, kPowDwnText, kPowerDownEnabled);
}
MIRVEX_CONSOLE_ENTRY std::uint32_t DispCpState() {
    return AskSwitch(nullptr, kCpStateText, kChargePumpThreeState);
}
MIRVEX_CONSOLE_ENTRY std::uint32_t DispCountRst() {
    return AskSwitch(nullptr, kCountRstText, kCounterResetEnabled);
}

MIRVEX_CONSOLE_ENTRY std::uint32_t DispClkDiv() {
    return ClockDivMode(Ask(kR4Header, kClkDivText, 1));
}
MIRVEX_CONSOLE_ENTRY std::uint32_t DispClkDivVal() {
    return Ask(nullptr, kClkDivValText, 2);
}

// ---------------------------------------------------------------------------------------------
// The choice prompts again, giving the reply byte as the receive returned it, for a caller
// that checks it against the choices the text names (a positioned value no longer tells 0x01
// from 0xFF). Only the console's dialogue uses them, so the power-on image leaves them out.
// ---------------------------------------------------------------------------------------------
std::uint32_t DispNoiseMode(std::uint32_t& reply) {
    reply = Ask(kR2Header, kNoiseModeText, 1);
    return Switch(reply, kLowSpurMode);
}
std::uint32_t DispCsr(std::uint32_t& reply) {
    reply = Ask(nullptr, kCsrText, 1);
    return Switch(reply, kCsrEnabled);
}
std::uint32_t DispPrescalar(std::uint32_t& reply) {
    reply = Ask(nullptr, kPrescalarText, 1);
    return Switch(reply, kPrescaler89);
}
std::uint32_t DispRDiv(std::uint32_t& reply) {
    reply = Ask(nullptr, kRDivText, 1);
    return Switch(reply, kRDividerEnabled);
}
std::uint32_t DispRDoub(std::uint32_t& reply) {
    reply = Ask(nullptr, kRDoubText, 1);
    return Switch(reply, kRDoublerEnabled);
}
std::uint32_t DispSigDelRst(std::uint32_t& reply) {
    reply = Ask(kR3Header, kSigDelRstText, 1);
    return Switch(reply, kSigmaDeltaResetDisabled);
}
std::uint32_t DispLdp(std::uint32_t& reply) {
    reply = Ask(nullptr, kLdpText, 1);
    return Switch(reply, kLockDetect6ns);
}
std::uint32_t DispPdPol(std::uint32_t& reply) {
    reply = Ask(nullptr, kPdPolText, 1);
    return Switch(reply, kPhaseDetectorPositive);
}
std::uint32_t DispPowDwn(std::uint32_t& reply) {
    reply = Ask(nullptr, kPowDwnText, 1);
    return Switch(reply, kPowerDownEnabled);
}
std::uint32_t DispCpState(std::uint32_t& reply) {
    reply = Ask(nullptr, kCpStateText, 1);
    return Switch(reply, kChargePumpThreeState);
}
std::uint32_t DispCountRst(std::uint32_t& reply) {
    reply = Ask(nullptr, kCountRstText, 1);
    return Switch(reply, kCounterResetEnabled);
}
std::uint32_t DispClkDiv(std::uint32_t& reply) {
    reply = Ask(kR4Header, kClkDivText, 1);
    return ClockDivMode(reply);
}

MIRVEX_CONSOLE_ENTRY void DispR0(std::uint32_t reg0) {
    Dump(kR0Dump, reg0);
}
MIRVEX_CONSOLE_ENTRY void DispR1(std::uint32_t reg1) {
    Dump(kR1Dump, reg1);
}
MIRVEX_CONSOLE_ENTRY void DispR2(std::uint32_t reg2) {
    Dump(kR2Dump, reg2);
}
MIRVEX_CONSOLE_ENTRY void DispR3(std::uint32_t reg3) {
    Dump(kR3Dump, reg3);
}
MIRVEX_CONSOLE_ENTRY void DispR4(std::uint32_t reg4) {
    Dump(kR4Dump, reg4);
}
