# Commands for gdb-multiarch on the virtual bench (mirvex-bench --gdb, make debug):
#   gdb-multiarch build/firmware/ZorvanTest.elf -x scripts/mirvex.gdb -ex 'mirvex-connect PORT'
# The plain attach needs none of it:
#   gdb-multiarch build/firmware/ZorvanTest.elf -ex 'target remote :PORT'

# The bench answers at once; a long time-out only hides a bench that has gone.
set remotetimeout 10
# Anything outside the bench's memory map (flash, RAM, the peripheral blocks) is refused.
set mem inaccessible-by-default on

define mirvex-connect
  target remote :$arg0
end
document mirvex-connect
Attaches to the bench's debug port: mirvex-connect PORT.
end

define mirvex-reset
  monitor reset
  # The bench changed every register behind the debugger's back: read them afresh.
  maintenance flush register-cache
  frame
end
document mirvex-reset
Resets the core through the vector table and the board's models, and shows where the core stands.
end

define mirvex-time
  monitor time
end
document mirvex-time
Emulated time, in the core's cycles at 16 MHz as the run counts them (board timing, the
Cortex-M3's own cycles, unless the bench runs with --timing instructions), and the
instructions run so far.
end

define mirvex-report
  monitor report
end
document mirvex-report
The bench's run report so far.
end
