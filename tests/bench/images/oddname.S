@ An image that idles in a function of a 16-character name; the program test overwrites the
@ name in the symbol table with bytes that are not UTF-8, which the reports must carry.
    .syntax unified
    .cpu cortex-m3
    .thumb
    .section .vectors,"a",%progbits
    .word _stack_top
    .word idle_named_oddly + 1
    .text
    .global idle_named_oddly
    .type idle_named_oddly, %function
    .thumb_func
idle_named_oddly:
    b idle_named_oddly
