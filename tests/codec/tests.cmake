# The codec tests call FFmpeg through the entry-point tables, with its headers.
target_link_libraries(test_codec PRIVATE vq_codec_platform_headers)
