// A test image for the console tests on the bench: the same bring-up as the power-on image,
// then every transport call and every prompt with its result made visible on the UART, so
// that a test can check each one byte for byte from the transcript. It loops over the
// prompts for ever, each result shown as " = " and eight hexadecimal digits.
#include "MirvexDriver.h"
#include "Zorvan.h"

namespace {

using Prompt = std::uint32_t (*)();

// In the order of the prompt table the tests share with the console image's dialogue.
constexpr Prompt kPrompts[] = {DispMuxOut,    DispINTvalue, DispFRACvalue, DispPHASEvalue,
                               DispNoiseMode, DispCsr,      DispCurrSett,  DispPrescalar,
                               DispRDiv,      DispRDoub,    DispRCount,    DispMODvalue,
                               DispSigDelRst, DispLdp,      DispPdPol,     DispPowDwn,
                               DispCpState,   DispCountRst, DispClkDiv,    DispClkDivVal};
static_assert(sizeof kPrompts / sizeof kPrompts[0] == 20);

void show(std::uint32_t value) {
    PutString(" = ");
    PutData(value);
    PutString("\r\n");
}

} // namespace

int main() {
    MirvexInitialise();

    show(PutString(""));
    show(PutString("abcde"));
    PutData(0);
    PutData(0xFFFFFFFF);
    PutData(0x9AF);
    PutString("\r\n");
    show(ReceiveFromUart(0));
    show(ReceiveFromUart(4));
    show(ReceiveFromUart(1));
    show(ReceiveFromUart(2));

    DispR0(0);
    DispR1(0x12345678);
    DispR2(0x9ABCDEF0);
    DispR3(0xFFFFFFFF);
    DispR4(0x9AF);
    PutString("\r\n");

    for (;;) {
        for (const Prompt prompt : kPrompts) {
            show(prompt());
        }
    }
}
