# The application's tests drive the real dialog under Xvfb with QTest.
if(TARGET corvane_core)
  find_package(Qt6 REQUIRED COMPONENTS Test)
  target_link_libraries(test_app PRIVATE corvane_core Qt6::Test)
endif()
