# cmake -DCXX=COMPILER -DSOURCE=DIR -DWORK=DIR -P method_list_checks.cmake
# The build-time checks of the method list against the C table of include/quorvane/interface.h:
# the list as it is compiles, and each way a list can drift from the header (a method moved,
# dropped, added or given another shape) fails to compile with the check's own message. Each case
# compiles src/service/c_table_layout.cpp against its own copy of the list.
cmake_minimum_required(VERSION 3.20)
file(READ "${SOURCE}/src/service/method_list.hpp" list)

# NAME | TEXT REPLACED | REPLACEMENT | MESSAGE EXPECTED (empty: the case compiles)
set(swap_from "  X(GetCustomers, text1)                   \\\n  X(GetSuppliers, text1)                   \\\n")
set(swap_to "  X(GetSuppliers, text1)                   \\\n  X(GetCustomers, text1)                   \\\n")
set(drop_from "  X(GenerateReceiptVoucher, document_flag) \\\n")
set(add_from "  X(LogOff, text1)\n")
set(add_to "  X(LogOff, text1) \\\n  X(GetCustomerByName, text2)\n")
set(shape_from "  X(LogOff, text1)\n")
set(shape_to "  X(LogOff, text2)\n")
set(cases
  "as it is" "" "" ""
  "two methods of one shape swapped" "${swap_from}" "${swap_to}" "GetSuppliers is not in the place the method list gives it"
  "a method dropped" "${drop_from}" "" "holds a method that is not in the method list"
  "a method the header lacks" "${add_from}" "${add_to}" "GetCustomerByName"
  "a method given another shape" "${shape_from}" "${shape_to}" "LogOff does not have the slot type of its shape")

set(failures 0)
list(LENGTH cases length)
math(EXPR last "${length} - 1")
foreach(i RANGE 0 ${last} 4)
  math(EXPR j1 "${i} + 1")
  math(EXPR j2 "${i} + 2")
  math(EXPR j3 "${i} + 3")
  list(GET cases ${i} name)
  list(GET cases ${j1} from)
  list(GET cases ${j2} to)
  list(GET cases ${j3} message)
  set(text "${list}")
  if(NOT from STREQUAL "")
    string(FIND "${text}" "${from}" at)
    if(at EQUAL -1)
      message(SEND_ERROR "${name}: the list no longer holds the text the case changes")
      math(EXPR failures "${failures} + 1")
      continue()
    endif()
    string(REPLACE "${from}" "${to}" text "${text}")
  endif()
  string(MAKE_C_IDENTIFIER "${name}" dir)
  file(WRITE "${WORK}/${dir}/service/method_list.hpp" "${text}")
  execute_process(
    COMMAND "${CXX}" -std=c++20 -fsyntax-only -I "${WORK}/${dir}" -I "${SOURCE}/src"
      -I "${SOURCE}/include" "${SOURCE}/src/service/c_table_layout.cpp"
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(message STREQUAL "")
    if(status EQUAL 0)
      message(STATUS "ok   ${name}: compiles")
    else()
      message(SEND_ERROR "${name}: does not compile:\n${err}")
      math(EXPR failures "${failures} + 1")
    endif()
  elseif(status EQUAL 0)
    message(SEND_ERROR "${name}: compiles, but the checks should refuse it")
    math(EXPR failures "${failures} + 1")
  else()
    string(FIND "${err}" "${message}" found)
    if(found EQUAL -1)
      message(SEND_ERROR "${name}: refused without '${message}':\n${err}")
      math(EXPR failures "${failures} + 1")
    else()
      message(STATUS "ok   ${name}: refused (${message})")
    endif()
  endif()
endforeach()
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} case(s) failed")
endif()
