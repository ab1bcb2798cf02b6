/* Test images for the bench's core: the Mirvex memory map, nothing else. */
MEMORY
{
    FLASH (rx)  : ORIGIN = 0x00000000, LENGTH = 128K
    RAM   (rwx) : ORIGIN = 0x20000000, LENGTH = 8K
}
SECTIONS
{
    .text : { KEEP(*(.vectors)) *(.text*) } > FLASH
    .bss (NOLOAD) : { *(.bss*) } > RAM
    _stack_top = ORIGIN(RAM) + LENGTH(RAM);
}
