@ Test image for the bench's board timing of exceptions: thread mode waits in a branch to
@ itself; the handlers of interrupts 5 and 6 are a lone bx lr each, so that the cycles from
@ the pending interrupt to a handler, and from its bx lr back, are the core's own. And of
@ divides, called with their operands in r0 and r1: one divide and its return, and a block of
@ three divides with other work between them.
    .syntax unified
    .cpu cortex-m3
    .thumb

    .section .vectors,"a",%progbits
#include "system_vectors.inc"
    .word irq5_handler + 1
    .word irq6_handler + 1

    .text
    .thumb_func
reset:
    movs r0, #0
    .global ready
    .thumb_func
ready:                             @ the tests pend interrupts here
    b ready

    .global irq5_handler
    .thumb_func
irq5_handler:
    bx lr

    .global irq6_handler
    .thumb_func
irq6_handler:
    bx lr

    .global udiv_r0_r1
    .thumb_func
udiv_r0_r1:                        @ r0 = r0 / r1
    udiv r0, r0, r1
    bx lr

    .global sdiv_r0_r1
    .thumb_func
sdiv_r0_r1:
    sdiv r0, r0, r1
    bx lr

    .global divides
    .thumb_func
divides:                           @ r0 = (r0 / r1 + (r0 / r1 signed)) / r1, in one block
    mov r2, r0
    udiv r0, r2, r1
    adds r3, r0, #1
    sdiv r2, r2, r1
    add r0, r0, r2
    subs r3, #1
    udiv r0, r0, r1
    nop
    bx lr

    .global hardfault
    .thumb_func
hardfault:
svc_handler:
    b hardfault
