// The core's exceptions in one numbering for every report: the vector table slot (exception
// number) and the device header's IRQn_Type value (slot - 16: interrupt n is slot 16 + n,
// the system exceptions negative), named by the header's enumerator.
#pragma once

#include <string>
#include <string_view>

namespace mvx::bench {

// "UART_IRQn", "HardFault_IRQn"; "" for a reserved slot or one past the table.
std::string_view exception_name(int slot);

// "UART_IRQn (IRQn 17, slot 33)"; "reserved (IRQn -9, slot 7)".
std::string exception_label(int slot);

} // namespace mvx::bench
