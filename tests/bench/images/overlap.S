@ Three load segments: code and vectors in flash, a word of .data run in RAM and loaded in
@ flash, and one word more whose load and run addresses the linker command line chooses
@ (EXTRA_LOAD, EXTRA_RUN), so that it may overlap either of the others.
    .syntax unified
    .cpu cortex-m3
    .thumb
    .section .vectors, "a"
    .word _stack_top
    .word start
    .text
    .global start
    .thumb_func
start:
    b start
    .data
    .word 0x11111111
    .section .extra, "aw"
    .word 0x22222222
