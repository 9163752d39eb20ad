# The data folder: the customer guide, the Word template and the practice samples, copied beside
# the executables in the build tree and installed into share/corvalen. The program finds it with
# data_folder() (io/data_folder.h).
set(CORVALEN_DATA_FILES
  desktop/customer-guide.txt customer-guide.txt
  occ/templates/occ-monthly-workforce.docx templates/occ-monthly-workforce.docx
  samples/practice/contract.json samples/practice/contract.json
  samples/practice/payroll.xlsx samples/practice/payroll.xlsx
  samples/practice/subcontractors.xlsx samples/practice/subcontractors.xlsx
  samples/practice/staffing.json samples/practice/staffing.json)

set(_data_outputs)
list(LENGTH CORVALEN_DATA_FILES _data_count)
math(EXPR _data_last "${_data_count} - 1")
foreach(_i RANGE 0 ${_data_last} 2)
  math(EXPR _j "${_i} + 1")
  list(GET CORVALEN_DATA_FILES ${_i} _source)
  list(GET CORVALEN_DATA_FILES ${_j} _target)
  set(_output ${CMAKE_BINARY_DIR}/${_target})
  add_custom_command(OUTPUT ${_output}
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/${_source} ${_output}
    DEPENDS ${CMAKE_SOURCE_DIR}/${_source}
    COMMENT "Data folder: ${_target}"
    VERBATIM)
  list(APPEND _data_outputs ${_output})
  get_filename_component(_install_dir ${_target} DIRECTORY)
  install(FILES ${CMAKE_SOURCE_DIR}/${_source} DESTINATION share/corvalen/${_install_dir})
endforeach()
add_custom_target(corvalen_data ALL DEPENDS ${_data_outputs})
