# SPDX-License-Identifier: MIT
# Writes OUT, a C++ file that holds the report page's fixed parts as raw string literals:
# CSS, BODY and SCRIPT, each byte for byte as the file holds it, and the SHA-256 of the
# style and the script in base64, by which the page's policy allows exactly those bytes.
set(delimiter "chromvale_asset")

# The bytes a string of hex digits spells, in base64 (RFC 4648, with padding).
function(hex_to_base64 hex out)
  set(digits "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/")
  string(LENGTH "${hex}" length)
  set(text "")
  set(at 0)
  while(at LESS length)
    math(EXPR left "${length} - ${at}")
    if(left GREATER 6)
      set(left 6)
    endif()
    string(SUBSTRING "${hex}" ${at} ${left} group)
    math(EXPR bytes "${left} / 2")
    # The group's bytes as the top of 24 bits, then one digit for each 6 of them.
    math(EXPR value "0x${group} << (8 * (3 - ${bytes}))")
    math(EXPR shown "${bytes} + 1")
    foreach(k RANGE 0 3)
      if(k LESS shown)
        math(EXPR digit "(${value} >> (18 - 6 * ${k})) & 63")
        string(SUBSTRING "${digits}" ${digit} 1 char)
        string(APPEND text "${char}")
      else()
        string(APPEND text "=")
      endif()
    endforeach()
    math(EXPR at "${at} + 6")
  endwhile()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

set(definitions "")
foreach(asset IN ITEMS Css:CSS Body:BODY Script:SCRIPT)
  string(REPLACE ":" ";" asset "${asset}")
  list(GET asset 0 name)
  list(GET asset 1 variable)
  file(READ "${${variable}}" content)
  string(FIND "${content}" ")${delimiter}\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${${variable}} holds the literal's closing delimiter")
  endif()
  string(APPEND definitions
         "const std::string_view kPage${name} = R\"${delimiter}(${content})${delimiter}\";\n")
  if(NOT name STREQUAL "Body")
    file(SHA256 "${${variable}}" digest)
    hex_to_base64("${digest}" hash)
    string(APPEND definitions "const std::string_view kPage${name}Sha256 = \"${hash}\";\n")
  endif()
endforeach()
file(WRITE "${OUT}.new"
     "// Made by batch/embed_report.cmake from batch/src/report/; not to be edited.\n"
     "#include \"report_assets.h\"\n\n"
     "namespace chromvale::batch::report {\n\n"
     "${definitions}\n"
     "}  // namespace chromvale::batch::report\n")
file(COPY_FILE "${OUT}.new" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.new")
