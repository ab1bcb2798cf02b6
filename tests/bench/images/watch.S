@ Test image for watchpoints at the edges of the watched word: each function makes one load
@ or store (at its label _insn) from the address in r0, a word, halfword or multiple transfer
@ that may overlap the word from below, from above or not at all; PUSH and POP from r0 as
@ the stack pointer; and a store whose base register moved to the word after an earlier store
@ through it. They return to `ready`.
    .syntax unified
    .cpu cortex-m3
    .thumb

    .section .vectors,"a",%progbits
#include "system_vectors.inc"

    .bss
    .balign 4
    .global area
area:   .space 64                  @ the tests watch the word at area + 32

    .text
    .thumb_func
reset:
    .global ready
    .thumb_func
ready:
    b ready

    .macro transfer name, insn:vararg
    .global \name, \name\()_insn
    .thumb_func
\name:
    movs r1, #0x11
    movs r2, #0x22
    movs r3, #0x33
    movs r4, #0x44
\name\()_insn:
    \insn
    bx lr
    .endm

    transfer str_word, str r1, [r0]
    transfer strh_half, strh r1, [r0]
    transfer strb_byte, strb r1, [r0]
    transfer stm_words, stm r0!, {r1-r4}
    transfer strd_words, strd r1, r2, [r0]
    transfer ldr_word, ldr r1, [r0]
    transfer ldrh_half, ldrh r1, [r0]
    transfer ldm_words, ldm r0!, {r1-r4}

    @ A byte stored 64 bytes above r0 (far from the watched word), then through the same base
    @ register moved to r0: the second store is the one that reaches the word, though the
    @ first's registers now point there too.
    .global moved_base, moved_base_insn
    .thumb_func
moved_base:
    movs r1, #0x11
    movs r2, #0x22
    movs r3, #0x33
    movs r4, #0x44
    add r3, r0, #64
    strb r1, [r3]
    mov r3, r0
moved_base_insn:
    strb r1, [r3]
    bx lr

    .macro stack name, insn:vararg
    .global \name, \name\()_insn
    .thumb_func
\name:
    mov r12, sp
    mov sp, r0
    movs r1, #0x11
    movs r2, #0x22
    movs r3, #0x33
    movs r4, #0x44
\name\()_insn:
    \insn
    mov sp, r12
    bx lr
    .endm

    stack push_words, push {r1-r4}
    stack pop_words, pop {r1-r4}

    .global hardfault
    .thumb_func
hardfault:
svc_handler:
    b hardfault
