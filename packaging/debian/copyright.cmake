# SPDX-License-Identifier: MIT
# Run by CPack once each package's files are staged: writes the package's DEP-5 copyright
# file. Its header names every library the package's programs and modules are linked
# against (read from their ELF dynamic sections, so it cannot fall behind the build) with
# that library's licence; the package does not ship them.
#
# Set by packaging/CMakeLists.txt through the CPack configuration:
#   CPACK_CHROMVALE_COMPONENTS          the components packed, e.g. window;cli
#   CPACK_CHROMVALE_<COMP>_PACKAGE      the Debian package of a component
#   CPACK_CHROMVALE_<COMP>_EMBEDDED     code compiled into it from other projects' headers:
#                                       names of the texts in embedded/ (cli11, pybind11)
#   CPACK_CHROMVALE_SOURCE_DIR          this folder

# Library sonames (as a regular expression) and the project and licence they belong to.
set(known_libraries
    "^libQt6[A-Za-z]*[.]so => Qt 6 (libqt6*): LGPL-3 or GPL-2, some parts GPL-3 with the Qt exception"
    "^libhwy[a-z_]*[.]so => Highway (libhwy1): Apache-2.0"
    "^libstdc[+][+][.]so => GNU C++ library (libstdc++6): GPL-3+ with the GCC Runtime Library Exception 3.1"
    "^libgcc_s[.]so => GCC runtime (libgcc-s1): GPL-3+ with the GCC Runtime Library Exception 3.1"
    "^libgomp[.]so => GNU OpenMP runtime (libgomp1): GPL-3+ with the GCC Runtime Library Exception 3.1"
    "^lib(asan|ubsan|lsan|tsan)[.]so => GCC sanitizer runtimes (libasan8, libubsan1): GPL-3+ with the GCC Runtime Library Exception 3.1"
    "^(lib(c|m|pthread|dl|rt)[.]so|ld-linux) => GNU C library (libc6): LGPL-2.1+"
    "^lib(GLX|OpenGL|EGL|GL)[.]so => libglvnd (libglx0, libopengl0, libegl1): Expat"
    "^libvips(-cpp)?[.]so => libvips (libvips42): LGPL-2.1+"
    "^libtiff[.]so => LibTIFF (libtiff6): the libtiff licence, permissive (in /usr/share/doc/libtiff6/copyright)"
    "^libpng16[.]so => libpng (libpng16-16): the libpng licence, permissive (in /usr/share/doc/libpng16-16/copyright)"
    "^lib(glib|gobject|gio|gmodule)-2[.]0[.]so => GLib (libglib2.0-0): LGPL-2.1+"
    "^libpython3 => Python (libpython3*): PSF-2"
    "^libgdal[.]so => GDAL/OGR (libgdal32): Expat"
    "^libopencv_(core|imgproc|calib3d)[.]so => OpenCV (libopencv-core406, libopencv-imgproc406, libopencv-calib3d406): Apache-2.0"
    "^libz[.]so => zlib (zlib1g): Zlib")

function(linked_libraries stage out)
  file(GLOB_RECURSE files LIST_DIRECTORIES false "${stage}/*")
  set(needed)
  foreach(f IN LISTS files)
    if(IS_SYMLINK "${f}")
      continue()
    endif()
    file(READ "${f}" magic LIMIT 4 HEX)
    if(NOT magic STREQUAL "7f454c46")
      continue()
    endif()
    execute_process(COMMAND objdump -p "${f}" OUTPUT_VARIABLE dynamic RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "objdump could not read ${f}")
    endif()
    string(REGEX MATCHALL "NEEDED +[^\n]+" lines "${dynamic}")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "NEEDED +" "" soname "${line}")
      list(APPEND needed "${soname}")
    endforeach()
  endforeach()
  set(${out} ${needed} PARENT_SCOPE)
endfunction()

function(library_notes sonames out)
  set(notes)
  foreach(soname IN LISTS sonames)
    set(found "")
    foreach(entry IN LISTS known_libraries)
      string(FIND "${entry}" " => " at)
      string(SUBSTRING "${entry}" 0 ${at} pattern)
      math(EXPR at "${at} + 4")
      string(SUBSTRING "${entry}" ${at} -1 note)
      if(soname MATCHES "${pattern}")
        set(found "${note}")
      endif()
    endforeach()
    if(found STREQUAL "")
      message(FATAL_ERROR "No licence known for ${soname}: add it to known_libraries in "
                          "${CMAKE_CURRENT_LIST_FILE}")
    endif()
    list(APPEND notes "${found}")
  endforeach()
  list(REMOVE_DUPLICATES notes)
  list(SORT notes)
  set(${out} ${notes} PARENT_SCOPE)
endfunction()

function(write_copyright component stage)
  set(package "${CPACK_CHROMVALE_${component}_PACKAGE}")
  set(texts "${CPACK_CHROMVALE_SOURCE_DIR}/embedded")
  linked_libraries("${stage}" sonames)
  library_notes("${sonames}" notes)
  file(READ "${texts}/header" text)
  string(APPEND text
         "Comment: ${package} is linked at run time against the libraries below. It does not\n"
         " ship them; each comes in its own Debian package with its own copyright file. The\n"
         " licences are in /usr/share/common-licenses/ (Apache-2.0, GPL-2, GPL-3, LGPL-2.1,\n"
         " LGPL-3).\n")
  foreach(note IN LISTS notes)
    string(APPEND text " - ${note}\n")
  endforeach()
  file(READ "${texts}/expat" expat)
  string(APPEND text "\n${expat}")
  foreach(name IN LISTS CPACK_CHROMVALE_${component}_EMBEDDED)
    file(READ "${texts}/${name}" embedded)
    string(APPEND text "\n${embedded}")
  endforeach()
  file(MAKE_DIRECTORY "${stage}/usr/share/doc/${package}")
  file(WRITE "${stage}/usr/share/doc/${package}/copyright" "${text}")
endfunction()

foreach(component IN LISTS CPACK_CHROMVALE_COMPONENTS)
  string(TOUPPER "${component}" upper)
  set(stage "${CPACK_TEMPORARY_DIRECTORY}/${component}")
  if(NOT IS_DIRECTORY "${stage}")
    message(FATAL_ERROR "No staged files for ${component} in ${CPACK_TEMPORARY_DIRECTORY}")
  endif()
  write_copyright(${upper} "${stage}")
endforeach()
