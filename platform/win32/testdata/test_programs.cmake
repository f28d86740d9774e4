# Small modules and a probe program for the module, process, window and message tests.
qm_test_module(qm_test_module_a "TestModA.dll" SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_module_a.cpp ${CMAKE_CURRENT_LIST_DIR}/test_module_a_strings.cpp LIBS qm_win32)
qm_test_module(qm_test_module_b "TestModB.dll" SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_module_b.cpp LIBS qm_win32)
qm_test_program(qm_test_probe "QmProbe.exe" SOURCES ${CMAKE_CURRENT_LIST_DIR}/probe_program.cpp LIBS qm_win32)
list(APPEND QM_WIN32_TEST_DEPENDS qm_test_module_a qm_test_module_b qm_test_probe)
