# Writes the PNG sizes held in the program's icon drawing (an .ico) into a hicolor theme tree:
#   cmake -DICO=icon.ico -DCONVERT=convert -DIDENTIFY=identify -DOUT=dir -DNAME=quorvane -P icons.cmake
# gives OUT/hicolor/<w>x<h>/apps/NAME.png for every image of the .ico.
execute_process(COMMAND ${IDENTIFY} -format "%w %h\n" ${ICO}
  OUTPUT_VARIABLE sizes RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR sizes STREQUAL "")
  message(FATAL_ERROR "cannot list the images of ${ICO}")
endif()
file(REMOVE_RECURSE ${OUT}/hicolor)
string(STRIP "${sizes}" sizes)
string(REPLACE "\n" ";" sizes "${sizes}")
set(index 0)
foreach(size IN LISTS sizes)
  string(REPLACE " " "x" dims "${size}")
  set(png ${OUT}/hicolor/${dims}/apps/${NAME}.png)
  file(MAKE_DIRECTORY ${OUT}/hicolor/${dims}/apps)
  # -strip: no time stamps in the PNG, so the package is the same at every build.
  execute_process(COMMAND ${CONVERT} "${ICO}[${index}]" -strip "png32:${png}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cannot write ${png}")
  endif()
  math(EXPR index "${index} + 1")
endforeach()
