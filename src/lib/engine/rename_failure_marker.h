#pragma once

namespace zev {

// The text a rename result map holds for a file when no usable new name came back (UTF-8).
inline constexpr const char* kRenameFailureMarker = "获取文件名失败，请重试！";

} // namespace zev
