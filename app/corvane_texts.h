// Corvane's user-visible texts (UTF-8) and the read-out formats.
#pragma once

#include <QString>

#include <cstdint>

namespace CorvaneText {

inline constexpr const char* kCaption = "Corvane";
inline constexpr const char* kPlay = "播放";
inline constexpr const char* kPause = "暂停";
inline constexpr const char* kStepForward = "步进";
inline constexpr const char* kSlow = "慢进";
inline constexpr const char* kFast = "快进";
inline constexpr const char* kStepBack = "步退";
inline constexpr const char* kReverseSlow = "慢退";
inline constexpr const char* kReverseFast = "快退";
inline constexpr const char* kTimeInitial = "00:00:00/00:00:00";
inline constexpr const char* kChooseTS = "选择TS流文件";
inline constexpr const char* kVolume = "音量";
inline constexpr const char* kSnapshot = "快照";
inline constexpr const char* kSpeed = "当前播放速度";
inline constexpr const char* kZoom = "放大";
inline constexpr const char* kSubViews = "子区域";
inline constexpr const char* kNavigation = "导航";
inline constexpr const char* kConvert = "转换vqg";
inline constexpr const char* kBrowse = "浏览...";
inline constexpr const char* kExit = "退出";
inline constexpr const char* kOK = "OK";
inline constexpr const char* kCancel = "Cancel";

inline constexpr const char* kNotTS = "这不是一个TS流文件 !";
inline constexpr const char* kConverted = "转换成功 !";
inline constexpr const char* kConvertFailed = "转换失败 !";
inline constexpr const char* kConvertCancelled = "转换已取消 !";
inline constexpr const char* kConverting = "转换vqg: %1";
// The output exists: its path.
inline constexpr const char* kConvertReplace = "%1 已存在, 替换它吗 ?";
// The quick-open slot k (1-9) and its file.
inline constexpr const char* kQuickOpenSlot = "%1: %2";
// The title bar with a file open: the file's name.
inline constexpr const char* kTitleWithFile = "%1 - Corvane";
// The output is the file being played: its path.
inline constexpr const char* kConvertIsPlaying = "%1 正在播放, 不能替换 !";
inline constexpr const char* kSnapshotSaved = "快照: %1";
inline constexpr const char* kSnapshotFailed = "快照失败 !";
// A file that cannot be played: its path and the engine's reason.
inline constexpr const char* kCannotPlay = "无法播放 %1 :\n%2";
inline constexpr const char* kEngineRefused = "the engine could not open the file";
inline constexpr const char* kOsdDemo = "VQ OSD Demo";
inline constexpr const char* kRegistryKey = "应用程序向导生成的本地应用程序";

// File-dialog filters: each entry's name carries its patterns in brackets,
// which is how Qt reads them.
// The file kinds the engine opens (it tells them by content; the names
// only choose what the open-file dialog lists), lower case.
inline constexpr const char* kMediaExtensions[] = {
    "vqg", "avi", "mkv", "mka", "webm", "mp4", "mov", "m4v", "m4a", "3gp", "3g2",
    "ts", "m2ts", "mts", "trp", "tp", "m2t", "mpg", "mpeg", "vob", "m2p",
    "h264", "264", "h265", "265", "hevc", "m2v", "mpv", "m1v", "avs"};
// The open-file dialog's filter: every media kind, VQG alone, and any file.
// Each extension is listed in lower and upper case, as some file dialogs
// (GTK's) match patterns case-sensitively.
QString OpenFilter();
inline constexpr const char* kTSFilter = "TS流文件( *.ts)";
inline constexpr const char* kConvertFilter = "TS流文件( *.ts);;AVS文件( *.es);;AVS文件( *.avs)";

// The text of a play state in the state read-out.
QString StateText(int32_t state);
// "播放状态: %s  速度: %d".
QString StateReadout(int32_t state, int32_t speed);
// "音量: %d".
QString VolumeReadout(int32_t volume);
// "hh:mm:ss.mmm/hh:mm:ss.mmm" of position and duration in milliseconds,
// followed by "  #frame" when frame is not negative.
QString TimeReadout(int64_t positionMs, int64_t durationMs, int64_t frame);

} // namespace CorvaneText
