@ Test image for the core rules of the bench: interrupt masks, wfi, stacking outside RAM,
@ accesses that must be aligned, bkpt. The tests call the functions below with their values
@ in r0-r2 (Emulator::call) and read the results from RAM.
    .syntax unified
    .cpu cortex-m3
    .thumb

    .section .vectors,"a",%progbits
#include "system_vectors.inc"
    .word irq5 + 1                 @ IRQ 5

    .bss
    .balign 8
    .global buffer, taken, irq_pc, window, woke
buffer:  .space 32                 @ what the accesses read and write
taken:   .space 4                  @ IRQ 5 entries
irq_pc:  .space 4                  @ the return address in IRQ 5's frame
window:  .space 4                  @ IRQ 5 entries seen while the masks were set
woke:    .space 4                  @ written after the wfi

    .text
    .thumb_func
reset:                             @ clears the results; the tests start from idle
    ldr r0, =taken
    movs r1, #0
    str r1, [r0]
    str r1, [r0, #4]
    str r1, [r0, #8]
    str r1, [r0, #12]
    .global idle
    .thumb_func
idle:
    b idle

    .thumb_func
irq5:
    ldr r1, =taken
    ldr r0, [r1]
    adds r0, #1
    str r0, [r1]
    ldr r0, [sp, #24]
    ldr r1, =irq_pc
    str r0, [r1]
    bx lr

    .thumb_func
svc_handler:
    bx lr

    .global hardfault
    .thumb_func
hardfault:
    b hardfault

@ masked_window(primask, faultmask, basepri): IRQ 5 is pended at masks_set; it may be taken
@ only once the masks are cleared again, right after the cpsie.
    .global masked_window
    .thumb_func
masked_window:
    msr primask, r0
    msr faultmask, r1
    msr basepri, r2
    .global masks_set
masks_set:
    movs r3, #20
1:  subs r3, #1
    bne 1b
    ldr r3, =taken
    ldr r3, [r3]
    ldr r2, =window
    str r3, [r2]
    movs r0, #0
    msr basepri, r0
    cpsie if
    .global after_unmask
after_unmask:
    bx lr

@ sleep(): sleeps in wfi for ever, interrupts masked.
    .global sleep
    .thumb_func
sleep:
    cpsid i
1:  wfi
    b 1b

@ wake_once(value): sleeps once with interrupts masked, writes `value` to woke, unmasks.
    .global wake_once
    .thumb_func
wake_once:
    cpsid i
    wfi
    ldr r1, =woke
    str r0, [r1]
    cpsie i
    .global after_cpsie
after_cpsie:
    bx lr

@ stack_at(sp, how): moves SP, then needs a frame: 0 waits for IRQ 5, 1 faults, 2 calls svc.
    .global stack_at
    .thumb_func
stack_at:
    mov sp, r0
    cmp r1, #1
    beq 1f
    cmp r1, #2
    beq 2f
    .global wait_irq
wait_irq:
    b wait_irq
    .global udf_at
udf_at:
1:  udf #1
    .global svc_at
svc_at:
2:  svc #0
    .global after_svc
after_svc:
    b .

@ svc_masked(): svc with PRIMASK set, which SVCall cannot preempt.
    .global svc_masked
    .thumb_func
svc_masked:
    cpsid i
    .global svc_masked_at
svc_masked_at:
    svc #0
    bx lr

@ One access each at the address in r0; each label is the instruction.
    .macro access name, insn:vararg
    .global \name
    .thumb_func
\name:
    movs r1, #1
    movs r2, #2
    .global \name\()_at
\name\()_at:
    \insn
    bx lr
    .endm
    access ldm_w,   ldm r0, {r1, r2}
    access ldm_n,   ldmia r0!, {r1, r2}
    access stm_n,   stmia r0!, {r1, r2}
    access stmdb_w, stmdb r0, {r1, r2}
    access ldrd,    ldrd r1, r2, [r0, #8]
    access strd,    strd r1, r2, [r0], #8
    access ldrex,   ldrex r1, [r0]
    access strexh,  strexh r3, r1, [r0]
    access ldr,     ldr r1, [r0]
    access strh,    strh r1, [r0]

@ breakpoint(): a bkpt in the middle of a function.
    .global breakpoint
    .thumb_func
breakpoint:
    movs r0, #1
    .global bkpt_at
bkpt_at:
    bkpt #0x2A
    bx lr
    .pool
