# The arithmetic-coding tests make their streams with the transcoder of the
# stream tools.
target_sources(test_avsdec PRIVATE ${CMAKE_SOURCE_DIR}/tools/avs_stream_writer.cpp
                                   ${CMAKE_SOURCE_DIR}/tools/avs_transcode.cpp)
