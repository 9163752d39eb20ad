# The engine fingerprint: computed at build time over every source file of the program, so that
# any change to the code gives a new fingerprint and archived runs of another build refuse replay.
set(CORVALEN_FINGERPRINT_HEADER ${CMAKE_CURRENT_BINARY_DIR}/generated/corvalen/fingerprint.h)
add_custom_target(corvalen_fingerprint
  COMMAND ${CMAKE_COMMAND}
          -DSOURCE_ROOT=${CMAKE_CURRENT_SOURCE_DIR}
          -DOUTPUT=${CORVALEN_FINGERPRINT_HEADER}
          -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/compute_fingerprint.cmake
  BYPRODUCTS ${CORVALEN_FINGERPRINT_HEADER}
  COMMENT "Engine fingerprint"
  VERBATIM)
