/*
 * Tells a password-protected Office file from others in two steps: the first bytes are compared
 * with the compound-file signature, and after a match libgsf opens the container to look up two
 * streams by name, reading neither. A file that cannot be opened gives false as well.
 */
#include "extract/readers/ooxml/encrypted_package.h"

#include <QFile>

#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-stdio.h>
#include <gsf/gsf-utils.h>

#include <mutex>

namespace zev {

namespace {

constexpr char kCompoundFileSignature[] = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";

bool startsAsCompoundFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // A file shorter than eight bytes yields a shorter array, which compares unequal.
    return file.read(8) == QByteArray::fromRawData(kCompoundFileSignature, 8);
}

void initialiseOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { gsf_init(); });
}

bool hasStream(GsfInfile* folder, const char* name)
{
    GsfInput* child = gsf_infile_child_by_name(folder, name);
    if (!child)
        return false;
    g_object_unref(child);
    return true;
}

} // namespace

bool isPasswordEncryptedPackage(const QString& path)
{
    if (!startsAsCompoundFile(path))
        return false;
    initialiseOnce();
    GError* failure = nullptr;
    GsfInput* input = gsf_input_stdio_new(QFile::encodeName(path).constData(), &failure);
    if (!input) {
        g_clear_error(&failure);
        return false;
    }
    GsfInfile* compound = gsf_infile_msole_new(input, &failure);
    // The compound file takes its own reference to the input, so this one is released whether or
    // not opening succeeded.
    g_object_unref(input);
    if (!compound) {
        g_clear_error(&failure);
        return false;
    }
    const bool encrypted = hasStream(compound, "EncryptionInfo") && hasStream(compound, "EncryptedPackage");
    g_object_unref(compound);
    return encrypted;
}

} // namespace zev
