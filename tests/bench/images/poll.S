@ A register poll for ever: two instructions, one read of the watchdog's T3VAL each pass.
@ The bench's long-run tests run it for a given time and look at what the recorder kept.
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
    ldr r0, =0x40002584            @ WDT T3VAL
    .global poll
poll:
    ldrh r1, [r0]
    b poll
