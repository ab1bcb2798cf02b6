// The console image: the same bring-up and power-on programming as ZorvanTest, then the
// operator console's dialogue, pass after pass, until reset.
#include "ConsoleDialogue.h"
#include "MirvexDriver.h"

int main() {
    ZorvanWords words = {};
    ZorvanWords readBack = {}; // write mode leaves it zero

    MirvexInitialise();
    Delay1(40);
    EncodeSettings(kPowerOnSettings, words);
    DataTransferZorvan(0 /*write mode*/, words.R0, words.R1, words.R2, words.R3, words.R4,
                       readBack.R0, readBack.R1, readBack.R2, readBack.R3, readBack.R4);
    Delay1(1000);

    for (;;) {
        RunConsoleDialogue();
    }
}
