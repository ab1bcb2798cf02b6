@ A firmware the watchdog resets every 16 of its ticks (about 0.49 ms): from reset it sets a
@ short load value, takes the prescaler off and restarts the count, then waits in a branch to
@ itself for the time-out. The bench's long-run tests run it for as long as they like.
    .syntax unified
    .cpu cortex-m3
    .thumb
    .section .vectors,"a",%progbits
    .word _stack_top
    .word start + 1
    .text
    .global start
    .thumb_func
start:
    ldr r0, =0x40002580            @ WDT
    movs r1, #16
    strh r1, [r0]                  @ T3LD: 16 ticks
    movs r1, #0x60
    strh r1, [r0, #8]              @ T3CON: periodic, enabled, prescaler 1, reset on time-out
    ldr r1, =0xCCCC
    strh r1, [r0, #12]             @ T3CLRI: the count restarts from T3LD
    .global wait
    .thumb_func
wait:
    b wait
