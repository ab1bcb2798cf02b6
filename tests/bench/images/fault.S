@ A call chain that ends in a bus fault: reset calls outer, outer calls middle, middle calls
@ inner, and inner reads unmapped memory. Built with -g, so reports can name its lines. With
@ LOCKUP defined the HardFault handler faults too, and the core locks up. With STALE defined
@ outer leaves a stale return address on the stack (into stale, after a call to middle).
    .syntax unified
    .cpu cortex-m3
    .thumb

    .section .vectors,"a",%progbits
    .word _stack_top
    .word reset + 1
    .word 0
    .word hardfault + 1

    .text
    .global reset
    .type reset, %function
    .thumb_func
reset:
    movs r6, #0x66
    movs r7, #0x77
    bl outer
1:  b 1b
    .size reset, . - reset

    .global outer
    .type outer, %function
    .thumb_func
outer:
    push {r4, lr}
#ifdef STALE
    ldr r4, =stale_return + 1
    push {r4, r5}
#endif
    movs r4, #0x44
    bl middle
#ifdef STALE
    pop {r1, r2}
#endif
    pop {r4, pc}
    .pool
    .size outer, . - outer

    .global middle
    .type middle, %function
    .thumb_func
middle:
    push {r5, lr}
    movs r5, #0x55
    bl inner
    pop {r5, pc}
    .size middle, . - middle

    .global inner
    .type inner, %function
    .thumb_func
inner:                             @ a leaf: its return into middle stays in lr
    movs r0, #0xA0
    movs r2, #0xA2
    ldr r3, =0x30000000
    ldr r1, [r3]                   @ nothing is mapped there: a bus fault
    bx lr
    .pool
    .size inner, . - inner

    .global stale
    .type stale, %function
    .thumb_func
stale:                             @ never runs: only its return address is left on the stack
    bl middle
stale_return:
    bx lr
    .size stale, . - stale

    .global hardfault
    .type hardfault, %function
    .thumb_func
hardfault:
#ifdef LOCKUP
    ldr r3, =0x30000004            @ a fault in HardFault
    ldr r1, [r3]
#endif
    b hardfault
    .pool
    .size hardfault, . - hardfault
