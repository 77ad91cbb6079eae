# SPDX-License-Identifier: MIT
# Writes OUT, a C++ file that holds the report page's fixed parts as raw string literals:
# CSS, BODY and SCRIPT, each byte for byte as the file holds it, since the page's policy
# allows the style and the script by the hashes of exactly those bytes.
set(delimiter "chromvale_asset")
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
endforeach()
file(WRITE "${OUT}.new"
     "// Made by batch/embed_report.cmake from batch/src/report/; not to be edited.\n"
     "#include \"report_assets.h\"\n\n"
     "namespace chromvale::batch::report {\n\n"
     "${definitions}\n"
     "}  // namespace chromvale::batch::report\n")
file(COPY_FILE "${OUT}.new" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.new")
