# The tool tests run the vqtool binary.
add_dependencies(test_tools vqtool)
