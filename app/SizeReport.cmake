# Prints the flash and RAM use of one image by section, with totals against the budgets, and
# fails (removing the image) when either total is over its budget. The report is written to
# <name>.size beside the image and printed from there in one piece, so that the reports of
# images linked side by side (make -j) do not interleave.
# cmake -DOBJCOPY=arm-none-eabi-objcopy -DSIZE=arm-none-eabi-size -DNM=arm-none-eabi-nm
#       -DELF=x.elf -DRAM_ORIGIN=.. -DFLASH_BUDGET=.. -DRAM_BUDGET=.. -P SizeReport.cmake
get_filename_component(image ${ELF} NAME)
get_filename_component(stem ${ELF} NAME_WE)
get_filename_component(dir ${ELF} DIRECTORY)
# The table is that of the image without its debug information: the .debug_* sections are
# never loaded, and listing them would only hide the sections that are.
set(loaded ${dir}/${stem}.loaded.elf)
execute_process(COMMAND ${OBJCOPY} --strip-debug ${ELF} ${loaded} RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "size report: ${OBJCOPY} failed on ${ELF}")
endif()
execute_process(COMMAND ${SIZE} -A -x ${loaded} OUTPUT_VARIABLE table RESULT_VARIABLE failed)
file(REMOVE ${loaded})
if(failed)
    message(FATAL_ERROR "size report: ${SIZE} failed on ${ELF}")
endif()
string(REPLACE "${loaded}" "${ELF}" table "${table}")
string(STRIP "${table}" table)

math(EXPR ram_origin "${RAM_ORIGIN}")
set(flash 0)
set(ram 0)
set(flash_parts "")
set(ram_parts "")
string(REPLACE "\n" ";" lines "${table}")
foreach(line IN LISTS lines)
    if(NOT line MATCHES "^(\\.[A-Za-z0-9_.]+)[ \t]+(0x[0-9a-fA-F]+)[ \t]+(0x[0-9a-fA-F]+)")
        continue()
    endif()
    set(name ${CMAKE_MATCH_1})
    math(EXPR size "${CMAKE_MATCH_2}")
    math(EXPR address "${CMAKE_MATCH_3}")
    if(size EQUAL 0 OR address EQUAL 0 AND NOT name STREQUAL ".vectors")
        continue() # empty, or not allocated (debug info, comments, attributes)
    endif()
    if(address LESS ram_origin)
        math(EXPR flash "${flash} + ${size}")
        string(APPEND flash_parts " ${name} ${size}")
    else()
        math(EXPR ram "${ram} + ${size}")
        string(APPEND ram_parts " ${name} ${size}")
        if(name STREQUAL ".bss")
            # The zero-initialised area ends with the heap and the stack: show them apart.
            execute_process(COMMAND ${NM} -S ${ELF} OUTPUT_VARIABLE symbols)
            set(heap 0)
            set(stack 0)
            if(symbols MATCHES "[0-9a-f]+ ([0-9a-f]+) B Heap_Mem")
                math(EXPR heap "0x${CMAKE_MATCH_1}")
            endif()
            if(symbols MATCHES "[0-9a-f]+ ([0-9a-f]+) B Stack_Mem")
                math(EXPR stack "0x${CMAKE_MATCH_1}")
            endif()
            math(EXPR static_area "${size} - ${heap} - ${stack}")
            string(APPEND ram_parts
                " (static area ${static_area}, Heap_Mem ${heap}, Stack_Mem ${stack})")
        endif()
        if(name STREQUAL ".data") # its initial values lie in flash too
            math(EXPR flash "${flash} + ${size}")
            string(APPEND flash_parts " .data(initial values) ${size}")
        endif()
    endif()
endforeach()

math(EXPR flash_left "${FLASH_BUDGET} - ${flash}")
math(EXPR ram_left "${RAM_BUDGET} - ${ram}")
set(report_file ${dir}/${stem}.size)
file(WRITE ${report_file} "${table}\n"
    "${image} flash:${flash_parts} = ${flash} of ${FLASH_BUDGET} bytes (${flash_left} left)\n"
    "${image} RAM:  ${ram_parts} = ${ram} of ${RAM_BUDGET} bytes (${ram_left} left)\n")
# cat writes a file this small with one write, which a terminal or pipe takes whole.
execute_process(COMMAND cat ${report_file})
if(flash_left LESS 0 OR ram_left LESS 0)
    # The image must not be taken for a good one: remove it so that the next build links it
    # again and fails again, instead of finding it up to date.
    file(REMOVE ${ELF} ${dir}/${stem}.bin ${dir}/${stem}.hex)
    message(FATAL_ERROR "${image}: OVER BUDGET, flash ${flash} of ${FLASH_BUDGET} bytes, "
                        "RAM ${ram} of ${RAM_BUDGET} bytes")
endif()
