# cmake -DIN=file -DOUT=file.gz -P gzip.cmake: best compression, and no file
# name or time stamp in the header (-n), so the output depends on IN alone.
execute_process(COMMAND gzip -9n -c ${IN} OUTPUT_FILE ${OUT} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE ${OUT})
  message(FATAL_ERROR "gzip ${IN}: ${status}")
endif()
