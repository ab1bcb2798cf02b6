// The console dialogue's own texts, in the console's style: each text line starts with a space
// and ends in CR LF. The console image sends them; host programs that drive the dialogue expect
// them from this one place.
#pragma once

constexpr char kBanner[] = "\r\n Zorvan console: settings for R0 to R4\r\n\r\n";
constexpr char kOutOfRange[] = " Out of range\r\n\r\n";
constexpr char kNotAChoice[] = " Not one of the choices\r\n\r\n";
constexpr char kLoading[] = " Loading R4 to R0 with read-back\r\n\r\n";
constexpr char kReadBackHeader[] = "\r\n\r\n Read back from the Zorvan:\r\n\r\n";
constexpr char kReadBackMatches[] = "\r\n\r\n Read-back matches\r\n";
constexpr char kReadBackDiffers[] = "\r\n\r\n Read-back differs\r\n";
