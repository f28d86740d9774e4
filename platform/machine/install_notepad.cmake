# The machine's text editor "NotePad.exe", installed into the Windows folder by its step.
qm_program(qm_notepad "NotePad.exe" SOURCES ${CMAKE_CURRENT_LIST_DIR}/notepad_main.cpp LIBS qm_win32)
add_dependencies(qm_machine qm_notepad)
