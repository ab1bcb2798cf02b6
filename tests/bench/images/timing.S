@ Test image for the bench's board timing of exceptions: thread mode waits in a branch to
@ itself; the handlers of interrupts 5 and 6 are a lone bx lr each, so that the cycles from
@ the pending interrupt to a handler, and from its bx lr back, are the core's own.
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

    .global hardfault
    .thumb_func
hardfault:
svc_handler:
    b hardfault
