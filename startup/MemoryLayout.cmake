# The Mirvex memory map and the firmware's stack and heap sizes: the one place that the linker
# script (mirvex.ld.in), the start-up file (mirvex.S) and the emulated board (MirvexMemory.h)
# all take them from.
set(MIRVEX_FLASH_ORIGIN 0x00000000)
set(MIRVEX_FLASH_LENGTH 0x00020000) # 128 KiB
set(MIRVEX_RAM_ORIGIN 0x20000000)
set(MIRVEX_RAM_LENGTH 0x00002000)   # 8 KiB
set(MIRVEX_STACK_SIZE 1024)
set(MIRVEX_HEAP_SIZE 512)

# Budgets of the power-on images: the size report after each link fails the build over them.
set(MIRVEX_FLASH_BUDGET 4096)       # code, constants and .data initial values
set(MIRVEX_RAM_BUDGET 1600)         # .data, .bss, heap and stack
