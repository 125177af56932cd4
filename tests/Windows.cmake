# Tests of the Windows components, run under wine.
pellmoray_test(test_win32 win32 pellmoray_service pellmoray_os pellmoray_d6tools)
# The session helper's test starts the program itself as the helper.
target_compile_definitions(test_win32 PRIVATE PELLMORAY_PROGRAM="$<TARGET_FILE:PellmorayD>")
add_dependencies(test_win32 PellmorayD)

# Small Windows programs the end-to-end run drives the service with.
add_executable(service_control win32tools/service_control.cpp)
target_link_libraries(service_control PRIVATE advapi32)
add_executable(desktop_window win32tools/desktop_window.cpp)
target_link_libraries(desktop_window PRIVATE user32)
add_executable(console_capture win32tools/console_capture.cpp)
add_executable(file_access win32tools/file_access.cpp)
target_link_libraries(file_access PRIVATE advapi32)

# End to end: the service under wine's service manager, against the provider simulator.
add_test(NAME e2e.windows_service
         COMMAND python3 ${CMAKE_CURRENT_SOURCE_DIR}/e2e_windows/test_windows_service.py
                 --daemon $<TARGET_FILE:PellmorayD>
                 --windows-tools $<TARGET_FILE_DIR:service_control>
                 --simulator ${CMAKE_SOURCE_DIR}/tools/provider_sim.py
                 --update-port ${PELLMORAY_UPDATE_PORT}
                 --heartbeat-port ${PELLMORAY_HEARTBEAT_PORT}
                 --broadcast-port ${PELLMORAY_BROADCAST_PORT})
set_tests_properties(e2e.windows_service PROPERTIES TIMEOUT 400 RUN_SERIAL TRUE)
