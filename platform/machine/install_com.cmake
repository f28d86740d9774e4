# "regsvr32.exe", the machine's tool that registers in-process servers, installed in the system folder.
qm_program(qm_regsvr32 "regsvr32.exe" SOURCES ${CMAKE_CURRENT_LIST_DIR}/regsvr32_main.cpp LIBS qm_com qm_classlib)
add_dependencies(qm_machine qm_regsvr32 qm_zip_control)
