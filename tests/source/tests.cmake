# The container tests compare with FFmpeg through the codec tests' fixtures,
# which use its headers.
target_link_libraries(test_source PRIVATE vq_codec_platform_headers)
