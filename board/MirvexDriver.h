// Board driver of the Mirvex bench board: bring-up of the microcontroller, the SPI word
// exchange with the synthesizer, the busy-wait delay, and the console's byte transport over
// the UART.
#pragma once

#include <cstdint>

// Watchdog mode, clocks, the pins of SPI0 and the UART, SPI0 as master, the UART at 57600
// 8N1 with its interrupt sources, and last the UART interrupt at the interrupt controller.
void MirvexInitialise();
// The UART share of MirvexInitialise: pins P0.1/P0.2, line format, interrupt sources.
void UARTINIT();

// Sends NoOfBytes bytes of OutputBuff on SPI0 and stores the byte received for each in
// InputBuff, in rounds of up to four (the FIFO depth): a round queues its bytes into the
// transmit FIFO, then reads as many responses, waiting for each. A word is one round.
void SpiFunction(const std::uint32_t* OutputBuff, std::uint32_t* InputBuff,
                 std::uint32_t NoOfBytes);

// Busy wait of DelayTime units of 32 empty rounds each; no timer.
void Delay1(std::uint32_t DelayTime);

// Console transport. Sending is polled and returns with the transmitter empty; receiving is
// done by UART_Int_Handler through the one-byte mailbox ucComRx and the wait flag ucWaitForRX.
// A byte that arrives while nobody waits is lost: the terminal must pace its replies.
void PutChar(std::uint8_t SendCh);
std::uint32_t PutString(const char* SendStr);          // bytes sent, the NUL not counted
void PutData(std::uint32_t SendData);                  // eight upper-case hexadecimal digits
std::uint32_t RecString();                             // waits for the next byte, 0 to 255
std::uint32_t ReceiveFromUart(std::uint8_t NoOfBytes); // 0 to 4 bytes, first byte highest

extern "C" void UART_Int_Handler();

extern volatile unsigned char ucComRx;
extern volatile unsigned char ucWaitForRX;
