# A small dialog program for whole-program runs driven by a script.
qm_test_program(qm_test_dialog_app "QmDialogApp.exe" SOURCES ${CMAKE_CURRENT_LIST_DIR}/dialog_program.cpp
                LIBS qm_classlib)
list(APPEND QM_CLASSLIB_TEST_DEPENDS qm_test_dialog_app)
