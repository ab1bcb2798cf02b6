@ Start-up file of the Mirvex firmware: the exception vector table, the reset and default
@ handlers, the stack and heap regions, and the stack and heap bounds for the run time.
@
@ Boot order:
@   1. The core loads SP from slot 0 (__initial_sp, the top of Stack_Mem) and starts
@      Reset_Handler from slot 1.
@   2. Reset_Handler branches to the start-up run time (__mirvex_runtime_start, runtime.S);
@      it sets up nothing itself: clocks and pins are MirvexInitialise's job, from main.
@   3. The run time copies .data's initial values from flash and zeroes .bss, which holds its
@      own static area, Heap_Mem and Stack_Mem.
@   4. It calls __user_initial_stackheap and sets SP to the stack base returned.
@   5. It runs the static constructors (.init_array) and calls main, which never returns.
@
@ Every handler name here is weak: a function of the same name elsewhere in the firmware
@ takes its place in the table. UART_Int_Handler (MirvexDriver) is the one that does.
@ Stack and heap sizes come from startup/MemoryLayout.cmake.

    .syntax unified
    .cpu cortex-m3
    .thumb

#if !defined(MIRVEX_STACK_SIZE) || !defined(MIRVEX_HEAP_SIZE)
#error "MIRVEX_STACK_SIZE and MIRVEX_HEAP_SIZE come from startup/MemoryLayout.cmake"
#endif
#if (MIRVEX_STACK_SIZE % 8) != 0 || (MIRVEX_HEAP_SIZE % 8) != 0
#error "stack and heap sizes must be multiples of 8 so that the stack top stays 8-byte aligned"
#endif

@ ---------------------------------------------------------------------------------------------
@ Heap and stack, zeroed by the run time. The heap lies directly below the stack; the linker
@ script places .heap then .stack at the end of .bss and checks both.
@ ---------------------------------------------------------------------------------------------
    .section .heap,"aw",%nobits
    .balign 8
    .global Heap_Mem
    .type Heap_Mem, %object
Heap_Mem:
    .space MIRVEX_HEAP_SIZE
    .size Heap_Mem, . - Heap_Mem
    .global __heap_limit
__heap_limit:

    .section .stack,"aw",%nobits
    .balign 8                     @ AAPCS: SP is 8-byte aligned at every public interface
    .global Stack_Mem
    .type Stack_Mem, %object
Stack_Mem:
    .space MIRVEX_STACK_SIZE
    .size Stack_Mem, . - Stack_Mem
    .global __initial_sp
__initial_sp:

@ ---------------------------------------------------------------------------------------------
@ Exception vector table: 56 words, first in flash at address 0 (the linker script places and
@ keeps .vectors). Handler entries get bit 0 set by the linker (Thumb functions).
@ ---------------------------------------------------------------------------------------------
    .section .vectors,"a",%progbits
    .balign 4
    .global __Vectors
    .type __Vectors, %object
__Vectors:
    .word __initial_sp                 @  0: initial stack pointer
    .word Reset_Handler                @  1: Reset_IRQn
    .word NMI_Handler                  @  2: NonMaskableInt_IRQn
    .word HardFault_Handler            @  3: HardFault_IRQn
    .word MemManage_Handler            @  4: MemoryManagement_IRQn
    .word BusFault_Handler             @  5: BusFault_IRQn
    .word UsageFault_Handler           @  6: UsageFault_IRQn
    .word 0                            @  7: reserved
    .word 0                            @  8: reserved
    .word 0                            @  9: reserved
    .word 0                            @ 10: reserved
    .word SVC_Handler                  @ 11: SVCall_IRQn
    .word DebugMon_Handler             @ 12: DebugMonitor_IRQn
    .word 0                            @ 13: reserved
    .word PendSV_Handler               @ 14: PendSV_IRQn
    .word SysTick_Handler              @ 15: SysTick_IRQn
    .word WakeUp_Int_Handler           @ 16: IRQ  0 WUT_IRQn
    .word Ext_Int0_Handler             @ 17: IRQ  1 EINT0_IRQn
    .word Ext_Int1_Handler             @ 18: IRQ  2 EINT1_IRQn
    .word Ext_Int2_Handler             @ 19: IRQ  3 EINT2_IRQn
    .word Ext_Int3_Handler             @ 20: IRQ  4 EINT3_IRQn
    .word Ext_Int4_Handler             @ 21: IRQ  5 EINT4_IRQn
    .word Ext_Int5_Handler             @ 22: IRQ  6 EINT5_IRQn
    .word Ext_Int6_Handler             @ 23: IRQ  7 EINT6_IRQn
    .word Ext_Int7_Handler             @ 24: IRQ  8 EINT7_IRQn
    .word WDog_Tmr_Int_Handler         @ 25: IRQ  9 WDT_IRQn
    .word 0                            @ 26: IRQ 10 reserved
    .word GP_Tmr0_Int_Handler          @ 27: IRQ 11 TIMER0_IRQn
    .word GP_Tmr1_Int_Handler          @ 28: IRQ 12 TIMER1_IRQn
    .word ADC0_Int_Handler             @ 29: IRQ 13 ADC0_IRQn
    .word ADC1_Int_Handler             @ 30: IRQ 14 ADC1_IRQn
    .word SINC2_Int_Handler            @ 31: IRQ 15 SINC2_IRQn
    .word Flsh_Int_Handler             @ 32: IRQ 16 FLASH_IRQn
    .word UART_Int_Handler             @ 33: IRQ 17 UART_IRQn
    .word SPI0_Int_Handler             @ 34: IRQ 18 SPI0_IRQn
    .word SPI1_Int_Handler             @ 35: IRQ 19 SPI1_IRQn
    .word I2C0_Slave_Int_Handler       @ 36: IRQ 20 I2CS_IRQn
    .word I2C0_Master_Int_Handler      @ 37: IRQ 21 I2CM_IRQn
    .word DMA_Err_Int_Handler          @ 38: IRQ 22 DMA_ERR_IRQn
    .word DMA_SPI1_TX_Int_Handler      @ 39: IRQ 23 DMA_SPI1_TX_IRQn
    .word DMA_SPI1_RX_Int_Handler      @ 40: IRQ 24 DMA_SPI1_RX_IRQn
    .word DMA_UART_TX_Int_Handler      @ 41: IRQ 25 DMA_UART_TX_IRQn
    .word DMA_UART_RX_Int_Handler      @ 42: IRQ 26 DMA_UART_RX_IRQn
    .word DMA_I2C0_STX_Int_Handler     @ 43: IRQ 27 DMA_I2CS_TX_IRQn
    .word DMA_I2C0_SRX_Int_Handler     @ 44: IRQ 28 DMA_I2CS_RX_IRQn
    .word DMA_I2C0_MTX_Int_Handler     @ 45: IRQ 29 DMA_I2CM_TX_IRQn
    .word DMA_I2C0_MRX_Int_Handler     @ 46: IRQ 30 DMA_I2CM_RX_IRQn
    .word DMA_DAC_Out_Int_Handler      @ 47: IRQ 31 DMA_DAC_IRQn
    .word DMA_ADC0_Int_Handler         @ 48: IRQ 32 DMA_ADC0_IRQn
    .word DMA_ADC1_Int_Handler         @ 49: IRQ 33 DMA_ADC1_IRQn
    .word DMA_SINC2_Int_Handler        @ 50: IRQ 34 DMA_SINC2_IRQn
    .word PWMTRIP_Int_Handler          @ 51: IRQ 35 PWM_TRIP_IRQn
    .word PWM0_Int_Handler             @ 52: IRQ 36 PWM_PAIR0_IRQn
    .word PWM1_Int_Handler             @ 53: IRQ 37 PWM_PAIR1_IRQn
    .word PWM2_Int_Handler             @ 54: IRQ 38 PWM_PAIR2_IRQn
    .word 0                            @ 55: IRQ 39 reserved
__Vectors_End:
    .size __Vectors, . - __Vectors
    .global __Vectors_Size
    .equ __Vectors_Size, __Vectors_End - __Vectors
    .if __Vectors_End - __Vectors != 0xE0
    .error "the vector table must be 56 words"
    .endif

@ ---------------------------------------------------------------------------------------------
@ Reset: hand over to the run time. A literal and bx, not a bl, so it never returns here and
@ the entry may lie anywhere in flash.
@ ---------------------------------------------------------------------------------------------
    .section .text.Reset_Handler,"ax",%progbits
    .weak Reset_Handler
    .type Reset_Handler, %function
    .thumb_func
Reset_Handler:
    ldr r0, =__mirvex_runtime_start
    bx r0
    .pool
    .size Reset_Handler, . - Reset_Handler

@ ---------------------------------------------------------------------------------------------
@ System exceptions: nine separate endless loops, so a debugger's PC tells which one hit.
@ ---------------------------------------------------------------------------------------------
    .macro system_handler name
    .section .text.\name,"ax",%progbits
    .weak \name
    .type \name, %function
    .thumb_func
\name:
    b .
    .size \name, . - \name
    .endm

    system_handler NMI_Handler
    system_handler HardFault_Handler
    system_handler MemManage_Handler
    system_handler BusFault_Handler
    system_handler UsageFault_Handler
    system_handler SVC_Handler
    system_handler DebugMon_Handler
    system_handler PendSV_Handler
    system_handler SysTick_Handler

@ ---------------------------------------------------------------------------------------------
@ Interrupts without a handler of the firmware's own: one shared endless loop. The interrupt
@ names are weak aliases of it.
@ ---------------------------------------------------------------------------------------------
    .section .text.Default_Int_Handler,"ax",%progbits
    .weak Default_Int_Handler
    .type Default_Int_Handler, %function
    .thumb_func
Default_Int_Handler:
    b .
    .size Default_Int_Handler, . - Default_Int_Handler

    .macro default_interrupt name
    .weak \name
    .thumb_set \name, Default_Int_Handler
    .endm

    default_interrupt WakeUp_Int_Handler
    default_interrupt Ext_Int0_Handler
    default_interrupt Ext_Int1_Handler
    default_interrupt Ext_Int2_Handler
    default_interrupt Ext_Int3_Handler
    default_interrupt Ext_Int4_Handler
    default_interrupt Ext_Int5_Handler
    default_interrupt Ext_Int6_Handler
    default_interrupt Ext_Int7_Handler
    default_interrupt WDog_Tmr_Int_Handler
    default_interrupt GP_Tmr0_Int_Handler
    default_interrupt GP_Tmr1_Int_Handler
    default_interrupt ADC0_Int_Handler
    default_interrupt ADC1_Int_Handler
    default_interrupt SINC2_Int_Handler
    default_interrupt Flsh_Int_Handler
    default_interrupt UART_Int_Handler
    default_interrupt SPI0_Int_Handler
    default_interrupt SPI1_Int_Handler
    default_interrupt I2C0_Slave_Int_Handler
    default_interrupt I2C0_Master_Int_Handler
    default_interrupt DMA_Err_Int_Handler
    default_interrupt DMA_SPI1_TX_Int_Handler
    default_interrupt DMA_SPI1_RX_Int_Handler
    default_interrupt DMA_UART_TX_Int_Handler
    default_interrupt DMA_UART_RX_Int_Handler
    default_interrupt DMA_I2C0_STX_Int_Handler
    default_interrupt DMA_I2C0_SRX_Int_Handler
    default_interrupt DMA_I2C0_MTX_Int_Handler
    default_interrupt DMA_I2C0_MRX_Int_Handler
    default_interrupt DMA_DAC_Out_Int_Handler
    default_interrupt DMA_ADC0_Int_Handler
    default_interrupt DMA_ADC1_Int_Handler
    default_interrupt DMA_SINC2_Int_Handler
    default_interrupt PWMTRIP_Int_Handler
    default_interrupt PWM0_Int_Handler
    default_interrupt PWM1_Int_Handler
    default_interrupt PWM2_Int_Handler

@ ---------------------------------------------------------------------------------------------
@ Stack and heap bounds for the run time, returned in r0 to r3 in this order: heap base,
@ stack base (the stack's top, where SP starts), heap limit, stack limit.
@ ---------------------------------------------------------------------------------------------
    .section .text.__user_initial_stackheap,"ax",%progbits
    .global __user_initial_stackheap
    .type __user_initial_stackheap, %function
    .thumb_func
__user_initial_stackheap:
    ldr r0, =Heap_Mem
    ldr r1, =__initial_sp
    ldr r2, =__heap_limit
    ldr r3, =Stack_Mem
    bx lr
    .pool
    .size __user_initial_stackheap, . - __user_initial_stackheap
