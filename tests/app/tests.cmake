# The application's tests drive the real dialog under Xvfb with QTest.
if(TARGET corvane_core)
  find_package(Qt6 REQUIRED COMPONENTS Test)
  target_link_libraries(test_app PRIVATE corvane_core Qt6::Test)
endif()

# The screenshot test reads the screen, so it runs on a display of its own
# where no other test's windows can cover the dialog.
add_test(NAME DemoClipTest.PlaysTheDemoClipOnScreen.OwnDisplay
         COMMAND bash -c "source '${CMAKE_SOURCE_DIR}/scripts/xvfb-env' && start_private_xvfb && VQ_APP_OWN_DISPLAY=1 '$<TARGET_FILE:test_app>' --gtest_filter=DemoClipTest.PlaysTheDemoClipOnScreen")
set_tests_properties(DemoClipTest.PlaysTheDemoClipOnScreen.OwnDisplay PROPERTIES TIMEOUT 600)
