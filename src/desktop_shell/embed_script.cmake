# Turns a text file into a header holding it as a raw string literal: cmake -DINPUT= -DOUTPUT= -DNAME= -P
file(READ ${INPUT} content)
string(FIND "${content}" ")tavrin_script\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} contains the raw-string delimiter")
endif()
file(WRITE ${OUTPUT}.tmp "#pragma once\n#include <string_view>\n\ninline constexpr std::string_view ${NAME} = R\"tavrin_script(${content})tavrin_script\";\n")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
