# Tests of real windows use Qt themselves (screenshots, the open message box)
# and drive the X server's input (XTest).
target_link_libraries(platform_win32-ui_tests PRIVATE Qt6::Widgets)
if(X11_FOUND AND X11_Xtst_FOUND)
  target_link_libraries(platform_win32-ui_tests PRIVATE X11::X11 X11::Xtst)
  target_compile_definitions(platform_win32-ui_tests PRIVATE RAVELIN_HAVE_XTEST=1)
endif()

# The message semantics once more, with Qt's loop attached to the main
# thread on a private X server (skipped where Xvfb is missing).
add_test(NAME platform_win32-ui_message_semantics_on_qt_loop
  COMMAND platform_win32-ui_tests
    --gtest_filter=MessageQueueTest.*:MsgWaitTest.*:TimerTest.*:WindowTest.*:LoopHookTest.*
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
set_tests_properties(platform_win32-ui_message_semantics_on_qt_loop PROPERTIES
  ENVIRONMENT "RAVELIN_UI_TESTS_ON_QT_LOOP=1;LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tools/lsan.supp"
  SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
target_sources(platform_win32-ui_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/qt/xtest_input.cpp)
