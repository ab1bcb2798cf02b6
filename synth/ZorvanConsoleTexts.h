// The operator console's texts, byte for byte: the register headers and field texts that the
// twenty field prompts print, and the headers of the five register dumps. The firmware sends
// them as they are; host programs that talk to the console expect them from this one place.
// Every text line starts with a space and ends in CR LF. Each text is inline: one object in the
// whole program, so a table that holds their addresses (zorvan's fields) is the same table in
// every file that includes it.
#pragma once

inline constexpr char kR0Header[] = " R0 Settings\r\n\r\n";
inline constexpr char kR1Header[] = " R1 Settings\r\n\r\n";
inline constexpr char kR2Header[] = " R2 Settings\r\n\r\n";
inline constexpr char kR3Header[] = " R3 Settings\r\n\r\n";
inline constexpr char kR4Header[] = " R4 Settings\r\n\r\n";

inline constexpr char kMuxOutText[] = " MUXOUT settings\r\n 0x00 to 0x0F\r\n Type\r\n\r\n";
inline constexpr char kIntText[] = " Enter the INT value\r\n 0x01F to 0xFFF\r\n Type\r\n\r\n";
inline constexpr char kFracText[] = " Enter the FRAC value\r\n 0x000 to 0xFFF\r\n Type\r\n\r\n\r\n";
inline constexpr char kPhaseText[] =
    " Enter the PHASE value\r\n 0x000 to 0xFFF\r\n Type\r\n\r\n\r\n";
inline constexpr char kNoiseModeText[] =
    " NOISE MODE\r\n 0x00 for Low noise mode\r\n 0x01 for Low spur mode\r\n Type\r\n\r\n";
inline constexpr char kCsrText[] =
    " CYCLE SLIP REDUCTION\r\n 0x00 for Disable\r\n 0x01 for Enable\r\n Type\r\n\r\n";
inline constexpr char kCurrSettText[] =
    " CHARGE PUMP CURRENT SETTINGS\r\n 0x00 to 0x0F\r\n Type\r\n\r\n";
inline constexpr char kPrescalarText[] =
    " PRESCALAR\r\n 0x00 for 4/5\r\n 0x01 for 8/9\r\n Type\r\n\r\n";
inline constexpr char kRDivText[] =
    " R-DIVIDER\r\n 0x00 for Disable\r\n 0x01 for Enable\r\n Type\r\n\r\n";
inline constexpr char kRDoubText[] =
    " R-DOUBLER\r\n 0x00 for Disable\r\n 0x01 for Enable\r\n Type\r\n\r\n";
inline constexpr char kRCountText[] = " R-COUNTER DIVIDE RATIO\r\n 0x00 to 0x1F\r\n Type\r\n\r\n";
inline constexpr char kModText[] = " MOD value\r\n 0x002 to 0xFFF\r\n Type\r\n\r\n\r\n";
inline constexpr char kSigDelRstText[] =
    " SIGMA-DELTA RESET\r\n 0x00 for Enable\r\n 0x01 for Disable\r\n Type\r\n\r\n";
inline constexpr char kLdpText[] =
    " LOCK DETECT PRECISION\r\n 0x00 for 10ns\r\n 0x01 for 6ns\r\n Type\r\n\r\n";
inline constexpr char kPdPolText[] =
    " PHASE DETECTOR POLARITY\r\n 0x00 for Negative\r\n 0x01 for Positive\r\n Type\r\n\r\n";
inline constexpr char kPowDwnText[] =
    " POWER DOWN\r\n 0x00 for Disable\r\n 0x01 for Enable\r\n Type\r\n\r\n";
inline constexpr char kCpStateText[] =
    " CHARGE PUMP TRI-STATE\r\n 0x00 for Disable\r\n 0x01 for Enable\r\n Type\r\n\r\n";
inline constexpr char kCountRstText[] =
    " COUNTER RESET\r\n 0x00 for Disable\r\n 0x01 for Enable\r\n Type\r\n\r\n\r\n";
inline constexpr char kClkDivText[] =
    " CLOCK DIV MODE\r\n 0x00 for clk div off\r\n 0x01 for fast lock "
    "mode\r\n 0x10 for resync timer enable\r\n 0x11 for reserved\r\n "
    "Type\r\n\r\n";
inline constexpr char kClkDivValText[] = " CLOCK DIVIDER VALUE\r\n 0x000 to 0xFFF\r\n Type\r\n\r\n";

inline constexpr char kR0Dump[] = " Contents of R0:\r\n";
inline constexpr char kR1Dump[] = "\r\n\r\n Contents of R1:\r\n";
inline constexpr char kR2Dump[] = "\r\n\r\n Contents of R2:\r\n";
inline constexpr char kR3Dump[] = "\r\n\r\n Contents of R3:\r\n";
inline constexpr char kR4Dump[] = "\r\n\r\n Contents of R4:\r\n";
