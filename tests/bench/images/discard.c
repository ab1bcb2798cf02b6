/* A function the linker drops (--gc-sections): its line rows keep their unrelocated address 0,
   where this image's vector table lies, and must count for no line. Built with -g. */
extern char _stack_top[];
void reset(void);

__attribute__((section(".vectors"), used)) void* const vectors[2] = {_stack_top, (void*)reset};

volatile unsigned counter;

void dropped(void) {
    for (unsigned i = 0; i < 8; ++i) {
        counter = counter + i;
    }
}

void reset(void) {
    counter = 3;
    for (;;) {
    }
}
