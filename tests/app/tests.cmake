# The application's tests drive the real dialog under Xvfb with QTest.
if(TARGET corvane_core)
  find_package(Qt6 REQUIRED COMPONENTS Test)
  target_link_libraries(test_app PRIVATE corvane_core Qt6::Test)
endif()

# The screen tests (named ...OnScreen) read the screen, so each runs on a
# display of its own where no other test's windows can cover the dialog.
foreach(screen_test
        DemoClipTest.PlaysTheDemoClipOnScreen
        DemoClipTest.FeedingAStreamReplacesTheOpenFileOnScreen
        DemoClipTest.ZoomWhilePausedRedrawsAtOnceOnScreen)
  add_test(NAME ${screen_test}.OwnDisplay
           COMMAND bash -c "source '${CMAKE_SOURCE_DIR}/scripts/xvfb-env' && start_private_xvfb && VQ_APP_OWN_DISPLAY=1 '$<TARGET_FILE:test_app>' --gtest_filter=${screen_test}")
  set_tests_properties(${screen_test}.OwnDisplay PROPERTIES TIMEOUT 600)
endforeach()

# The window-manager tests (named ...UnderAWindowManager) need one: each runs
# on a display of its own with openbox.
foreach(wm_test
        DialogTest.MaximisedAndMinimisedUnderAWindowManager)
  add_test(NAME ${wm_test}.WindowManager
           COMMAND bash -c "source '${CMAKE_SOURCE_DIR}/scripts/xvfb-env' && start_private_xvfb && start_window_manager && VQ_APP_WINDOW_MANAGER=1 '$<TARGET_FILE:test_app>' --gtest_filter=${wm_test}")
  set_tests_properties(${wm_test}.WindowManager PROPERTIES TIMEOUT 600)
endforeach()
