@ A small image that faults at once: a load from an address where nothing is, escalated to
@ HardFault, whose handler spins (built with LOCKUP: faults again, and the core locks up).
    .syntax unified
    .cpu cortex-m3
    .thumb
    .section .vectors,"a",%progbits
    .word _stack_top
    .word start + 1
    .word hardfault + 1  @ NMI
    .word hardfault + 1  @ HardFault
    .text
    .global start
    .type start, %function
    .thumb_func
start:
    movs r0, #0x30
    lsls r0, r0, #24     @ 0x30000000: no memory, no register
    ldr r1, [r0]
    b start
    .size start, . - start

    .global hardfault
    .type hardfault, %function
    .thumb_func
hardfault:
#ifdef LOCKUP
    movs r0, #0x30
    lsls r0, r0, #24
    ldr r1, [r0]
#endif
    b hardfault
    .size hardfault, . - hardfault
