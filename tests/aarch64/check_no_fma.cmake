# Fails if any of the given ARM object files or archives contains a fused
# multiply-add or multiply-subtract instruction (FMADD, FMSUB, FNMADD, FNMSUB,
# FMLA, FMLS): GCC contracts a*b+c into one on aarch64 unless
# -ffp-contract=off, and the single rounding changes the audio's bits.
# Usage: cmake -DOBJDUMP=<objdump> -DFILES=<file>[|<file>...] -P check_no_fma.cmake
string(REPLACE "|" ";" files "${FILES}")
foreach(file IN LISTS files)
  execute_process(COMMAND ${OBJDUMP} -d ${file} OUTPUT_VARIABLE code RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR NOT code MATCHES "file format elf64-littleaarch64")
    message(FATAL_ERROR "${OBJDUMP} -d failed on ${file}, or it is not ARM code")
  endif()
  string(REGEX MATCHALL "\t(fn?madd|fn?msub|fmla|fmls)[ \t][^\n]*" fused "${code}")
  if(fused)
    list(LENGTH fused count)
    list(GET fused 0 first)
    message(FATAL_ERROR "${file}: ${count} fused multiply-add instructions, the first:${first}")
  endif()
  message(STATUS "${file}: no fused multiply-add")
endforeach()
