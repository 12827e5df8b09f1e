#pragma once

#include <QString>

namespace zev::test {

// Writes a test-pattern video of `seconds` seconds (160x120, 25 frames a second) with ffmpeg's built-in
// encoders, in the container its extension names (".webm" holds a matroska stream: no built-in encoder
// writes VP8). `withoutDuration` writes a live matroska stream through a pipe, whose banner says
// "Duration: N/A". Returns the absolute path; fails the test when ffmpeg fails.
QString writeTestVideo(const QString& path, double seconds = 10.0, bool withoutDuration = false);

// Installs shell scripts as the program's own ffmpeg and ffprobe under `home`/.zevorurud/ffmpeg/bin. Each
// appends its argv (one argument a line, then "--") to `<bin>/argv.log`. ffmpeg prints a 10 s banner for
// "-i", and writes its last argument after `frameSleep` seconds otherwise; ffprobe prints a fixed answer.
QString installFakeFfmpeg(const QString& binDir, double frameSleepSeconds = 0.0);

} // namespace zev::test
