# Writes OUTPUT, a C++ source defining lumora::page_scripts::SYMBOL as the
# text of INPUT (a page script), in a raw string literal.
file(READ ${INPUT} script_text)
set(delimiter "lumora_js")
string(FIND "${script_text}" ")${delimiter}\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} contains the raw-string end \")${delimiter}\"")
endif()
get_filename_component(script_name ${INPUT} NAME)
file(WRITE ${OUTPUT}.tmp
  "// Generated from src/sessions/${script_name} when lumora_core is built.\n"
  "#include <string_view>\n\n"
  "namespace lumora::page_scripts {\n"
  "extern const std::string_view ${SYMBOL};\n"
  "const std::string_view ${SYMBOL} = R\"${delimiter}(${script_text})${delimiter}\";\n"
  "}  // namespace lumora::page_scripts\n")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
