@ A small image that stops at a bkpt instruction, then settles in an idle loop.
    .syntax unified
    .cpu cortex-m3
    .thumb
    .section .vectors,"a",%progbits
    .word _stack_top
    .word start + 1
    .text
    .global start
    .type start, %function
    .thumb_func
start:
    movs r0, #1
    bkpt #7
    movs r0, #2
idle:
    b idle
    .size start, . - start
