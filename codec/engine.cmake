# The codec layer compiles against the FFmpeg and x264 headers for their
# types and struct layouts only; the libraries themselves are opened at run
# time, so nothing here links them.
pkg_check_modules(FFHEADERS REQUIRED libavcodec libavformat libavutil libswscale libswresample)
pkg_check_modules(X264HEADERS REQUIRED x264)
target_include_directories(vqengine PUBLIC ${FFHEADERS_INCLUDE_DIRS} ${X264HEADERS_INCLUDE_DIRS})
