# Tests of the Linux components, and end-to-end runs of the real daemon.
pellmoray_test(test_asio asio pellmoray_asio)
pellmoray_test(test_posix posix FAST pellmoray_os pellmoray_d6tools)
pellmoray_test(test_systemd systemd pellmoray_service pellmoray_os)
pellmoray_test(test_x11 x11 pellmoray_d6tools pellmoray_os)

# End-to-end runs of the real daemon against the provider simulator.
file(GLOB e2e_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/e2e/test_*.py)
foreach(t ${e2e_tests})
  get_filename_component(n ${t} NAME_WE)
  add_test(NAME e2e.${n}
           COMMAND python3 ${t} --daemon $<TARGET_FILE:PellmorayD>
                   --simulator ${CMAKE_SOURCE_DIR}/tools/provider_sim.py
                   --update-port ${PELLMORAY_UPDATE_PORT}
                   --heartbeat-port ${PELLMORAY_HEARTBEAT_PORT}
                   --broadcast-port ${PELLMORAY_BROADCAST_PORT})
  set_tests_properties(e2e.${n} PROPERTIES TIMEOUT 180 RUN_SERIAL TRUE)
endforeach()

# The pause test runs the real daemon under a private X server.
target_compile_definitions(test_x11 PRIVATE PELLMORAY_DAEMON="$<TARGET_FILE:PellmorayD>")
add_dependencies(test_x11 PellmorayD)
