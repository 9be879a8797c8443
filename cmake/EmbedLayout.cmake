# SPDX-License-Identifier: MIT
# cmake -DINPUT=file.layout -DOUTPUT=file.cpp -DNAME=TClass -P EmbedLayout.cmake: the layout's
# bytes as a source that registers them with the headless back end before main.
file(READ ${INPUT} hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
file(WRITE ${OUTPUT}.tmp
"// Generated from ${INPUT}: the stored layout of ${NAME}.
#include \"vcl/headless/HeadlessSupport.h\"

namespace {
const char kText[] = {${bytes} '\\0'};
const THeadlessLayout kLayout(\"${NAME}\", kText, ${size});
}  // namespace
")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
