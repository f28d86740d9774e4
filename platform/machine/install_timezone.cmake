target_link_libraries(qm_machine PUBLIC qm_crt)
