#pragma once

#include "http_client.h"

#include "common/result.h"

#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <optional>

namespace zev {

// The Files API of the file-extract provider, an OpenAI-compatible server whose base address ends in "/v1": a
// file uploaded with the purpose "file-extract" is read back as the text the server extracted, and deleted
// afterwards. Every request carries the key as a bearer token and runs on an HTTP client made for it alone
// (connect 10 s; reading 90 s for an upload, 30 s for every other call) with the guarded exchanges' transport
// retries. File ids are the server's word: each is encoded as one path segment, so an id can never point a
// request at another path or add a query. The key is registered with the secret scrubber, so no error text
// built from an answer shows it. Holds no state beyond its address and key; any thread; never throws.
class MoonshotFilesApi final {
public:
    MoonshotFilesApi(QString apiBase, QString apiKey);

    // The raw exchanges: any answer status is a response, transport failures and an unreadable file are errors.
    // POST {base}/files, a multipart form with "purpose" = "file-extract" and "file" (base name and bytes).
    Result<HttpResponse> upload(const QString& filePath) const;
    // GET {base}/files/{id}/content: the extracted content, a JSON object whose "content" is the text.
    Result<HttpResponse> content(const QString& fileId) const;
    // DELETE {base}/files/{id}
    Result<HttpResponse> remove(const QString& fileId) const;
    // GET {base}/files: a JSON object whose "data" lists the stored file objects.
    Result<HttpResponse> list() const;

    // The checked forms, for callers that take any answer but a success as a failure ("HTTPError"
    // "HTTP {status}: {first 200 characters}", "JSONDecodeError", "ValueError" for an answer without ids).
    // The uploaded file's id.
    Result<QString> uploadFile(const QString& filePath) const;
    // The content answer's body as text, exactly as the server sent it.
    Result<QString> contentText(const QString& fileId) const;
    Status deleteFile(const QString& fileId) const;
    // The ids of every file the server holds for the key, in the server's order.
    Result<QStringList> listFileIds() const;

    const QString& apiBase() const { return m_base; }

private:
    Result<HttpResponse> send(const QByteArray& method, const QString& url, int readTimeoutS,
                              const QByteArray& contentType = {}, const QByteArray& body = {}) const;
    QString fileUrl(const QString& fileId) const;

    QString m_base; // without trailing slashes
    QString m_key;
};

// The id of a file object: its text, or the JSON form of a non-text id; absent when the answer is not an
// object with an "id".
std::optional<QString> fileObjectId(const nlohmann::ordered_json& answer);

} // namespace zev
