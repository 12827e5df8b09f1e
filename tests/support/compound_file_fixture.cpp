#include "support/compound_file_fixture.h"

#include <QFile>

#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-stdio.h>
#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-output-stdio.h>
#include <gsf/gsf-utils.h>

namespace zev::test {

QString writeCompoundFile(const QString& path, const CompoundStreams& streams)
{
    return writeCompoundFile(path, streams, 512);
}

QString writeCompoundFile(const QString& path, const CompoundStreams& streams, unsigned sectorSize)
{
    gsf_init();
    GError* failure = nullptr;
    GsfOutput* output = gsf_output_stdio_new(QFile::encodeName(path).constData(), &failure);
    if (!output) {
        g_clear_error(&failure);
        return {};
    }
    GsfOutfile* compound = gsf_outfile_msole_new_full(output, sectorSize, 64);
    g_object_unref(output);
    bool written = compound != nullptr;
    for (const auto& [name, bytes] : streams) {
        if (!written)
            break;
        GsfOutput* stream = gsf_outfile_new_child(compound, name.constData(), FALSE);
        written = stream && gsf_output_write(stream, gsf_off_t(bytes.size()), reinterpret_cast<const guint8*>(bytes.constData()))
            && gsf_output_close(stream);
        if (stream)
            g_object_unref(stream);
    }
    if (compound) {
        written = gsf_output_close(GSF_OUTPUT(compound)) && written;
        g_object_unref(compound);
    }
    return written ? path : QString();
}

QString writeCompoundFile(const QString& path, const QString& streamName, const QByteArray& bytes)
{
    return writeCompoundFile(path, { { streamName.toUtf8(), bytes } });
}

QByteArray readCompoundStream(const QString& path, const QString& streamName)
{
    gsf_init();
    GError* error = nullptr;
    GsfInput* file = gsf_input_stdio_new(QFile::encodeName(path).constData(), &error);
    g_clear_error(&error);
    if (!file)
        return {};
    GsfInfile* ole = gsf_infile_msole_new(file, &error);
    g_clear_error(&error);
    g_object_unref(file);
    if (!ole)
        return {};
    QByteArray bytes;
    if (GsfInput* stream = gsf_infile_child_by_name(ole, streamName.toUtf8().constData())) {
        bytes.resize(qsizetype(gsf_input_size(stream)));
        if (!gsf_input_read(stream, size_t(bytes.size()), reinterpret_cast<guint8*>(bytes.data())))
            bytes.clear();
        g_object_unref(stream);
    }
    g_object_unref(ole);
    return bytes;
}

QString writePasswordEncryptedPackage(const QString& path)
{
    // Version 4.4 (agile encryption), flags 0x40, then the XML descriptor as Office writes its start.
    const QByteArray info = QByteArray::fromHex("0400040040000000")
        + R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
          R"(<encryption xmlns="http://schemas.microsoft.com/office/2006/encryption">)"
          R"(<keyData saltSize="16" blockSize="16" keyBits="256" hashSize="64" cipherAlgorithm="AES")"
          R"( cipherChaining="ChainingModeCBC" hashAlgorithm="SHA512" saltValue="AAAAAAAAAAAAAAAAAAAAAA=="/></encryption>)";
    // The package's size (little-endian, 8 bytes) and bytes that look as random as ciphertext.
    QByteArray package = QByteArray::fromHex("0010000000000000");
    quint32 state = 2463534242u;
    for (int i = 0; i < 4096; ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        package += char(state & 0xff);
    }
    return writeCompoundFile(path, { { "EncryptionInfo", info }, { "EncryptedPackage", package } });
}

} // namespace zev::test
