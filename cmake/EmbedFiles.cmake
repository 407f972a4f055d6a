# Writes a C++ source that holds files as byte arrays, with the lookup that
# src/line/PageAssets.h declares. Run as a script at build time:
#   cmake -DOUTPUT=FILE.cpp -DFOLDER=DIR -DNAMES="a;b" -P EmbedFiles.cmake
set(text "// Made by cmake/EmbedFiles.cmake from ${FOLDER}; not to be edited.\n")
string(APPEND text "#include \"line/PageAssets.h\"\n\n#include <cstring>\n\nnamespace {\n\n")
set(table "")
set(index 0)
foreach(name IN LISTS NAMES)
  file(READ "${FOLDER}/${name}" bytes HEX)
  string(LENGTH "${bytes}" digits)
  math(EXPR size "${digits} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${bytes}")
  string(REGEX REPLACE "((0x..,){16})" "\\1\n    " bytes "${bytes}")
  string(APPEND text "const unsigned char FILE_${index}[] = {\n    ${bytes}0};\n\n")
  string(APPEND table "    {\"${name}\", FILE_${index}, ${size}},\n")
  math(EXPR index "${index} + 1")
endforeach()
string(APPEND text "const CPageAsset ASSETS[] = {\n${table}};\n\n}  // namespace\n\n")
string(APPEND text "const CPageAsset* PageAsset(const char* name)\n{\n"
  "    for (const CPageAsset& asset : ASSETS)\n"
  "        if (strcmp(asset.name, name) == 0)\n"
  "            return &asset;\n"
  "    return nullptr;\n}\n")
file(WRITE "${OUTPUT}.new" "${text}")
file(RENAME "${OUTPUT}.new" "${OUTPUT}")
