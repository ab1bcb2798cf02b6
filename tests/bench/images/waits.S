@ Waits on the UART's transmitter for the core's tests of polling waits. Reset turns the UART's
@ clock on with a divisor of 16 (5120 cycles a character) and idles; each wait function puts
@ one character in COMTX and spins until COMLSR shows the transmitter empty, its own way. Only
@ the first one's rounds are all alike: the others read the receive buffer, store, or count.
    .syntax unified
    .cpu cortex-m3
    .thumb
    .section .vectors,"a",%progbits
    .word _stack_top
    .word start + 1
    .text

    .global idle
    .thumb_func
idle:
    b idle

    .global start
    .thumb_func
start:
    ldr r0, =0x40002000
    movs r1, #0
    strh r1, [r0, #0x2C]            @ CLKDIS: every clock runs
    ldr r0, =0x40005000
    movs r1, #16
    strh r1, [r0, #0x28]            @ COMDIV
    b idle

@ The status read through a call, as a driver's accessor does.
    .thumb_func
line_status:
    ldrb r0, [r0, #0x14]            @ COMLSR
    bx lr

    .global quiet_wait
    .thumb_func
quiet_wait:
    push {r4, lr}
    ldr r4, =0x40005000
    movs r0, #0x55
    strb r0, [r4]                   @ COMTX
1:  mov r0, r4
    bl line_status
    lsls r3, r0, #25                @ TEMT into N
    bpl 1b
    pop {r4, pc}

    .global reads_data
    .thumb_func
reads_data:
    ldr r2, =0x40005000
    movs r0, #0x55
    strb r0, [r2]
1:  ldrb r1, [r2]                   @ COMRX: a data register, never quiet
    ldrb r0, [r2, #0x14]
    lsls r3, r0, #25
    bpl 1b
    bx lr

    .global stores
    .thumb_func
stores:
    ldr r2, =0x40005000
    movs r0, #0x55
    strb r0, [r2]
    sub sp, #8
1:  ldrb r0, [r2, #0x14]
    str r0, [sp]                    @ the same word each round, but a store
    lsls r3, r0, #25
    bpl 1b
    add sp, #8
    bx lr

    .global counts
    .thumb_func
counts:
    ldr r2, =0x40005000
    movs r0, #0x55
    strb r0, [r2]
    movs r1, #0
1:  adds r1, #1                     @ a register that changes each round
    ldrb r0, [r2, #0x14]
    lsls r3, r0, #25
    bpl 1b
    bx lr
    .ltorg
