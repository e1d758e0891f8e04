# Scripts the back end runs in platform pages are kept as .js files beside
# the code that runs them (src/<folder>/*.js) and compiled into lumora_core_base:
# each file becomes a C++ source that defines its text as
#   extern const std::string_view lumora::page_scripts::k<Name>Js;
# where <Name> is the file name in PascalCase (dom_message_reader.js gives
# kDomMessageReaderJs). The code that runs a script declares that constant.

file(GLOB lumora_page_scripts CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/*/*.js)
set(lumora_page_script_dir ${PROJECT_BINARY_DIR}/page_scripts)

foreach(script IN LISTS lumora_page_scripts)
  get_filename_component(script_stem ${script} NAME_WE)
  string(REPLACE "_" ";" script_words ${script_stem})
  set(script_symbol "k")
  foreach(word IN LISTS script_words)
    string(SUBSTRING ${word} 0 1 head)
    string(SUBSTRING ${word} 1 -1 tail)
    string(TOUPPER ${head} head)
    string(APPEND script_symbol ${head}${tail})
  endforeach()
  string(APPEND script_symbol "Js")
  set(script_source ${lumora_page_script_dir}/${script_stem}_js.cpp)
  add_custom_command(
    OUTPUT ${script_source}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${script} -DOUTPUT=${script_source} -DSYMBOL=${script_symbol}
            -P ${PROJECT_SOURCE_DIR}/cmake/embed_page_script.cmake
    DEPENDS ${script} ${PROJECT_SOURCE_DIR}/cmake/embed_page_script.cmake
    COMMENT "Embedding the page script ${script_stem}.js"
    VERBATIM)
  target_sources(lumora_core_base PRIVATE ${script_source})
endforeach()
