/* overlap.S as three load segments; EXTRA_LOAD and EXTRA_RUN are given with --defsym. */
PHDRS { text PT_LOAD; data PT_LOAD; extra PT_LOAD; }
SECTIONS
{
    .text 0x00000000 : { KEEP(*(.vectors)) *(.text*) } :text
    .data 0x20000000 : AT(0x00000800) { *(.data*) } :data
    .extra EXTRA_RUN : AT(EXTRA_LOAD) { *(.extra*) } :extra
    _stack_top = 0x20002000;
}
