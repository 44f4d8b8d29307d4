# The display tests make their own windows, redirected off screen with the
# Composite extension so that windows of tests running side by side cannot
# cover each other.
pkg_check_modules(VQ_RENDER_TEST_DEPS REQUIRED IMPORTED_TARGET x11 xcomposite cairo)
target_link_libraries(test_render PRIVATE PkgConfig::VQ_RENDER_TEST_DEPS)
