@ Test image for the bench's exception and fault paths. The tests call the functions below
@ one at a time (Emulator::call) or run from reset, and read the results from RAM.
    .syntax unified
    .cpu cortex-m3
    .thumb

    .section .vectors,"a",%progbits
#include "system_vectors.inc"
    .word irq5_bx_lr + 1           @ IRQ 5: returns with bx lr
    .word irq6_pop_pc + 1          @ IRQ 6: returns with pop {..., pc}
    .word 0x00000100               @ IRQ 7: a vector without the Thumb bit

    .bss
    .balign 4
    .global flags, after, handler_sp, stacked_xpsr, thread_sp
flags:        .space 4             @ bit 0: IRQ 5 ran, bit 1: IRQ 6 ran, bit 2: SVC ran
after:        .space 20            @ r0-r3 and r12 after both handlers returned
handler_sp:   .space 4             @ SP inside the IRQ 5 handler
stacked_xpsr: .space 4             @ xPSR as IRQ 5's frame holds it
thread_sp:    .space 4             @ SP in thread mode after both returns

    .text
    .thumb_func
reset:
    ldr r7, =flags
    movs r6, #0
    str r6, [r7]
    sub sp, sp, #4                 @ SP 4 mod 8: the frame needs its alignment padding
    movs r0, #0x10
    movs r1, #0x11
    movs r2, #0x12
    movs r3, #0x13
    movs r6, #0x1C
    mov r12, r6
    .global ready
    .thumb_func
ready:                             @ the test pends interrupts 5 and 6 here
    ldr r6, [r7]
    cmp r6, #3
    bne ready
    ldr r6, =after
    stmia r6!, {r0-r3}
    mov r5, r12
    str r5, [r6]
    ldr r6, =thread_sp
    mov r5, sp
    str r5, [r6]
    .global idle
    .thumb_func
idle:
    b idle

    .thumb_func
irq5_bx_lr:
    ldr r1, =handler_sp
    mov r0, sp
    str r0, [r1]
    ldr r0, [sp, #28]
    ldr r1, =stacked_xpsr
    str r0, [r1]
    ldr r1, =flags
    ldr r0, [r1]
    orr r0, r0, #1
    str r0, [r1]
    movs r0, #0                    @ clobber what the frame must restore
    movs r2, #0
    movs r3, #0
    mov r12, r0
    bx lr

    .thumb_func
irq6_pop_pc:
    push {r4, lr}
    ldr r1, =flags
    ldr r0, [r1]
    orr r0, r0, #2
    str r0, [r1]
    movs r0, #0
    movs r1, #0
    mov r12, r0
    pop {r4, pc}

    .thumb_func
svc_handler:
    ldr r1, =flags
    ldr r0, [r1]
    orr r0, r0, #4
    str r0, [r1]
    bx lr

    .global hardfault
    .thumb_func
hardfault:
    b hardfault

@ Functions for Emulator::call; each returns with bx lr unless it faults.
    .global count_loop
    .thumb_func
count_loop:                        @ 1 + 100 x 3 + 1 = 302 instructions
    movs r0, #100
1:  add.w r1, r1, #1
    subs r0, r0, #1
    bne 1b
    bx lr

    .global unmapped_read
    .thumb_func
unmapped_read:
    ldr r0, =0x30000000
    ldr r1, [r0]
    bx lr

    .global flash_write
    .thumb_func
flash_write:
    movs r0, #0x80
    str r0, [r0]
    bx lr

    .global no_register
    .thumb_func
no_register:                       @ inside the peripheral region, but no block there
    ldr r0, =0x4001F000
    ldr r1, [r0]
    bx lr

    .global undefined
    .thumb_func
undefined:
    udf #0
    bx lr

    .global thread_exc_return
    .thumb_func
thread_exc_return:                 @ EXC_RETURN means nothing in thread mode
    ldr r0, =0xFFFFFFF9
    bx r0

    .global supervisor_call
    .thumb_func
supervisor_call:
    svc #0
    .global after_svc
    .thumb_func
after_svc:
    b after_svc
    .pool
