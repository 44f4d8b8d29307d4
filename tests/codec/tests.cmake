# The codec tests call FFmpeg through the entry-point tables, with its headers.
target_link_libraries(test_codec PRIVATE vq_codec_platform_headers)

# A partial x264 library (libx264.so.<build> in a directory of its own) for
# the all-or-nothing binding test.
add_library(vq_partial_x264 SHARED ${CMAKE_CURRENT_SOURCE_DIR}/codec/fixtures/partial_x264.c)
set_target_properties(vq_partial_x264 PROPERTIES
    OUTPUT_NAME x264 SOVERSION 164 NO_SONAME OFF
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/partial_x264)
add_dependencies(test_codec vq_partial_x264)
target_compile_definitions(test_codec PRIVATE
    VQ_PARTIAL_X264_DIR="${CMAKE_CURRENT_BINARY_DIR}/partial_x264")
