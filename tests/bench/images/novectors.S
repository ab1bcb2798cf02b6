@ An image with nothing at address 0: no vector table for the core to start from.
    .syntax unified
    .cpu cortex-m3
    .thumb
    .text
    .global start
    .thumb_func
start:
    b start
