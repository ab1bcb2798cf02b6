@ Start-up run time of the Mirvex firmware, entered from Reset_Handler with SP at the top of
@ Stack_Mem (loaded by the core from vector slot 0).
@
@   1. Copy: for each {load address, run address, byte count} of the copy table in flash
@      (the linker script builds it), copy the initial values of initialised data to RAM.
@   2. Zero: for each {address, byte count} of the zero table, clear the area. It covers
@      all RAM from the end of .data to the stack top: .bss, and so Heap_Mem and Stack_Mem,
@      the stack this code runs on.
@   3. __user_initial_stackheap gives the stack and heap bounds; SP := the stack base.
@   4. Run the static constructors of .init_array, in order.
@   5. Call main; should it ever return, spin.
@
@ It also supplies memset, which the compiler calls to clear arrays (the firmware links no C
@ library code of its own choosing; this byte loop is a fraction of a library memset's size).
@
@ Why assembler: step 2 clears the very stack the run time runs on. Nothing is pushed before
@ it and all of its state lives in r0 to r5, so clearing the stack cannot corrupt it. Every
@ table size is a multiple of 4 (the linker script aligns them), so whole words are moved.

    .syntax unified
    .cpu cortex-m3
    .thumb

    @ The linker script fills .copy_table with the tables; this empty input section gives the
    @ output section read-only flags (data statements alone would make it writable).
    .section .copy_table,"a",%progbits

    .section .text.__mirvex_runtime_start,"ax",%progbits
    .global __mirvex_runtime_start
    .type __mirvex_runtime_start, %function
    .thumb_func
__mirvex_runtime_start:
    ldr r4, =__copy_table_start
    ldr r5, =__copy_table_end
.Lcopy_next_area:
    cmp r4, r5
    bhs .Lcopy_done
    ldmia r4!, {r0, r1, r2}       @ r0 load address, r1 run address, r2 bytes
.Lcopy_next_word:
    subs r2, r2, #4
    blo .Lcopy_next_area
    ldr r3, [r0], #4
    str r3, [r1], #4
    b .Lcopy_next_word
.Lcopy_done:

    ldr r4, =__zero_table_start
    ldr r5, =__zero_table_end
    movs r3, #0
.Lzero_next_area:
    cmp r4, r5
    bhs .Lzero_done
    ldmia r4!, {r0, r1}           @ r0 address, r1 bytes
.Lzero_next_word:
    subs r1, r1, #4
    blo .Lzero_next_area
    str r3, [r0], #4
    b .Lzero_next_word
.Lzero_done:

    bl __user_initial_stackheap   @ r0 heap base, r1 stack base, r2 heap limit, r3 stack limit
    mov sp, r1

    ldr r4, =__init_array_start
    ldr r5, =__init_array_end
.Lconstruct_next:
    cmp r4, r5
    bhs .Lconstruct_done
    ldr r0, [r4], #4
    blx r0
    b .Lconstruct_next
.Lconstruct_done:

    bl main
.Lmain_returned:
    b .Lmain_returned
    .pool
    .size __mirvex_runtime_start, . - __mirvex_runtime_start

@ void* memset(void* dest, int value, size_t count): byte by byte; returns dest.
    .section .text.memset,"ax",%progbits
    .global memset
    .type memset, %function
    .thumb_func
memset:
    mov r3, r0
.Lmemset_next:
    subs r2, r2, #1
    blo .Lmemset_done
    strb r1, [r3], #1
    b .Lmemset_next
.Lmemset_done:
    bx lr
    .size memset, . - memset
