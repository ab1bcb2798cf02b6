@ A vector table whose initial stack pointer is not in RAM.
    .syntax unified
    .cpu cortex-m3
    .thumb
    .section .vectors,"a",%progbits
    .word 0x10000000
    .word start + 1
    .text
    .global start
    .thumb_func
start:
    b start
