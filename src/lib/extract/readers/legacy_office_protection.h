#pragma once

#include <QString>

namespace zev {

// Whether a Word 97-2003 document (.doc) or a PowerPoint 97-2003 presentation (.ppt) is saved with a password
// to open it, as the file's own records say: its content is then encrypted, and no step can read it without the
// password. Decided without the office application, which for a .doc would only ask for the password, and which
// cannot open an encrypted .ppt at all (it reports a load error, as for a damaged file). A compound file that
// holds a password-encrypted Office Open XML package (a protected .docx or .pptx under the older name) counts as
// well. False for anything else: no compound file, a damaged one, another format. Thread-safe; never throws.

// The Word File Information Block (the first record of the WordDocument stream) has its fEncrypted flag set.
bool isPasswordProtectedWordDocument(const QString& path);

// The presentation has an EncryptedSummary stream (its properties are encrypted), its Current User record holds
// the token of an encrypted document, or its current edit names an encryption session (a CryptSession10Container
// through the persist directory).
bool isPasswordProtectedPresentation(const QString& path);

} // namespace zev
