#pragma once

#include <QByteArray>
#include <QString>

#include <utility>
#include <vector>

namespace zev::test {

// Writes a compound file (the container of the older Office formats and of password-encrypted Office Open XML
// files) whose root holds the given streams, in that order; returns the path, or empty text on failure.
using CompoundStreams = std::vector<std::pair<QByteArray, QByteArray>>;
QString writeCompoundFile(const QString& path, const CompoundStreams& streams);
// The same in sectors of `sectorSize` bytes (512, or 4,096 as in the format's version 4).
QString writeCompoundFile(const QString& path, const CompoundStreams& streams, unsigned sectorSize);
// A compound file holding one stream, and a stream of a compound file (empty when there is none).
QString writeCompoundFile(const QString& path, const QString& streamName, const QByteArray& bytes);
QByteArray readCompoundStream(const QString& path, const QString& streamName);

// A .docx, .xlsx or .pptx as Office writes it when saved with a password to open it: a compound file with the
// "EncryptionInfo" and "EncryptedPackage" streams (an agile encryption header and bytes that stand in for the
// encrypted package).
QString writePasswordEncryptedPackage(const QString& path);

} // namespace zev::test
