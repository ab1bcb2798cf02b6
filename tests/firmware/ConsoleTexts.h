// The console's texts as the operator's terminal receives them, byte for byte.
#pragma once

#include <string>

namespace mvx::test::text {

const std::string kR0 = " R0 Settings\r\n\r\n";
const std::string kR1 = " R1 Settings\r\n\r\n";
const std::string kR2 = " R2 Settings\r\n\r\n";
const std::string kR3 = " R3 Settings\r\n\r\n";
const std::string kR4 = " R4 Settings\r\n\r\n";

const std::string kMuxOut = " MUXOUT settings\r\n 0x00 to 0x0F\r\n Type\r\n\r\n";
const std::string kInt = " Enter the INT value\r\n 0x01F to 0xFFF\r\n Type\r\n\r\n";
const std::string kFrac = " Enter the FRAC value\r\n 0x000 to 0xFFF\r\n Type\r\n\r\n\r\n";
const std::string kPhase = " Enter the PHASE value\r\n 0x000 to 0xFFF\r\n Type\r\n\r\n\r\n";
const std::string kNoise =
    " NOISE MODE\r\n 0x00 for Low noise mode\r\n 0x01 for Low spur mode\r\n Type\r\n\r\n";
const std::string kCsr =
    " CYCLE SLIP REDUCTION\r\n 0x00 for Disable\r\n 0x01 for Enable\r\n Type\r\n\r\n";
const std::string kCurrSett = " CHARGE PUMP CURRENT SETTINGS\r\n 0x00 to 0x0F\r\n Type\r\n\r\n";
const std::string kPrescalar = " PRESCALAR\r\n 0x00 for 4/5\r\n 0x01 for 8/9\r\n Type\r\n\r\n";
const std::string kRDiv = " R-DIVIDER\r\n 0x00 for Disable\r\n 0x01 for Enable\r\n Type\r\n\r\n";
const std::string kRDoub = " R-DOUBLER\r\n 0x00 for Disable\r\n 0x01 for Enable\r\n Type\r\n\r\n";
const std::string kRCount = " R-COUNTER DIVIDE RATIO\r\n 0x00 to 0x1F\r\n Type\r\n\r\n";
const std::string kMod = " MOD value\r\n 0x002 to 0xFFF\r\n Type\r\n\r\n\r\n";
const std::string kSigDelRst =
    " SIGMA-DELTA RESET\r\n 0x00 for Enable\r\n 0x01 for Disable\r\n Type\r\n\r\n";
const std::string kLdp =
    " LOCK DETECT PRECISION\r\n 0x00 for 10ns\r\n 0x01 for 6ns\r\n Type\r\n\r\n";
const std::string kPdPol =
    " PHASE DETECTOR POLARITY\r\n 0x00 for Negative\r\n 0x01 for Positive\r\n Type\r\n\r\n";
const std::string kPowDwn = " POWER DOWN\r\n 0x00 for Disable\r\n 0x01 for Enable\r\n Type\r\n\r\n";
const std::string kCpState =
    " CHARGE PUMP TRI-STATE\r\n 0x00 for Disable\r\n 0x01 for Enable\r\n Type\r\n\r\n";
const std::string kCountRst =
    " COUNTER RESET\r\n 0x00 for Disable\r\n 0x01 for Enable\r\n Type\r\n\r\n\r\n";
const std::string kClkDiv = " CLOCK DIV MODE\r\n 0x00 for clk div off\r\n 0x01 for fast lock "
                            "mode\r\n 0x10 for resync timer enable\r\n 0x11 for reserved\r\n "
                            "Type\r\n\r\n";
const std::string kClkDivVal = " CLOCK DIVIDER VALUE\r\n 0x000 to 0xFFF\r\n Type\r\n\r\n";

// Register dump headers.
const std::string kDumpR0 = " Contents of R0:\r\n";
const std::string kDumpR1 = "\r\n\r\n Contents of R1:\r\n";
const std::string kDumpR2 = "\r\n\r\n Contents of R2:\r\n";
const std::string kDumpR3 = "\r\n\r\n Contents of R3:\r\n";
const std::string kDumpR4 = "\r\n\r\n Contents of R4:\r\n";

} // namespace mvx::test::text
