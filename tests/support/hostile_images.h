#pragma once

#include <QByteArray>
#include <QString>

namespace zev::test {

// Images that cost a decoder far more than their files suggest, and a photograph to compare them with; made
// in well under a second each (the tests and the compressor benchmark share them).

// A complete zlib stream of `count` zero bytes, made from one compressed segment repeated: a few gigabytes of
// zeros come out as a few megabytes in a fraction of a second.
QByteArray deflatedZeros(qint64 count);

// A real, complete PNG of `width` × `height` black RGB pixels. Its compressed rows are one deflate segment
// repeated, so even 30000 × 30000 (2.7 GB of pixels, about 2.6 MB of file) is written without compressing
// the pixels one by one.
void writeBlackPng(const QString& path, int width, int height);

// A small noisy JPEG (about 40 KB) whose frame header claims `claimedWidth` × `claimedHeight`: a decoder that
// believes the header allocates and fills the whole claimed bitmap.
void writeJpegClaimingSize(const QString& path, int claimedWidth, int claimedHeight);

// A photo-like JPEG (smooth gradients with noise, quality 90), as a camera would write it.
void writePhotoJpeg(const QString& path, int width, int height);

} // namespace zev::test
