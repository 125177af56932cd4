# Compiler and linker flags of the Linux builds, set before the first target is made so that
# every library of the program gets them. Debug and sanitizer builds keep the defaults.
include(CheckLinkerFlag)
include(CheckPIESupported)

if(PELLMORAY_SANITIZE OR NOT CMAKE_BUILD_TYPE MATCHES "^(Release|MinSizeRel|RelWithDebInfo)$")
  return()
endif()

# A network daemon's hardening: position independence, stack canaries, checked buffer
# routines and a read-only relocation table bound at start.
check_pie_supported()
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
add_compile_options(-fstack-protector-strong -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2)
add_link_options(LINKER:-z,relro LINKER:-z,now)

if(NOT CMAKE_BUILD_TYPE MATCHES "^(Release|MinSizeRel)$")
  return()
endif()

# The release program is small because its pages are nearly all resident: whole-program
# optimisation, sections nothing refers to dropped, relative relocations packed.
set(CMAKE_INTERPROCEDURAL_OPTIMIZATION ON)
# Calls into the C library go through the bound-at-start table directly: no lazy-binding
# stubs to carry, since -z now resolves everything at start anyway.
add_compile_options(-ffunction-sections -fdata-sections -fno-plt)
add_link_options(LINKER:--gc-sections)
# A linker that does not know the option only warns about it (the ARM ones of Debian 12), so
# the check takes a warning as a no.
check_linker_flag(CXX "LINKER:--fatal-warnings,-z,pack-relative-relocs"
                  PELLMORAY_LINKER_PACKS_RELOCS)
if(PELLMORAY_LINKER_PACKS_RELOCS)
  add_link_options(LINKER:-z,pack-relative-relocs)
endif()
