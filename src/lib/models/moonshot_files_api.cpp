/*
 * Talks to the /files endpoints of a file-extract server in two layers. The raw calls build a URL
 * and go through send, which adds the bearer key and hands the request to exchangeWithFreshClient.
 * The checked calls wrap a raw one and turn a status outside 200 to 299, unreadable JSON or a
 * missing id into an Error. The object keeps just its address and key, both set in the
 * constructor, so calls share no changing state; the one order needed is to have a file id before
 * reading or deleting.
 */
#include "moonshot_files_api.h"

#include "guarded_provider_http.h"
#include "retrying_exchange.h"

#include "common/atomic_file.h"
#include "common/json_depth.h"
#include "common/secret_scrubber.h"
#include "common/text_cut.h"

#include <QFileInfo>
#include <QUrl>
#include <QUuid>

namespace zev {

using nlohmann::ordered_json;

namespace {

QString withoutTrailingSlashes(QString address)
{
    while (address.endsWith(QLatin1Char('/')))
        address.chop(1);
    return address;
}

// A quoted multipart parameter value: quotes and line breaks are encoded, so a file name cannot end the
// header or add one.
QByteArray multipartParameter(const QString& value)
{
    // The name a"b.pdf becomes a%22b.pdf, and a backslash is doubled so that it cannot escape the
    // closing quote.
    QByteArray bytes = value.toUtf8();
    bytes.replace('\\', "\\\\");
    bytes.replace('"', "%22");
    bytes.replace('\r', "%0D");
    bytes.replace('\n', "%0A");
    return bytes;
}

bool isSuccess(long status)
{
    return status >= 200 && status < 300;
}

Error statusError(const HttpResponse& response)
{
    const QString answer = leftCodePoints(QString::fromUtf8(response.body), 200);
    return Error(QStringLiteral("HTTPError"), SecretScrubber::scrub(QStringLiteral("HTTP %1: ").arg(response.status) + answer));
}

Result<ordered_json> parseAnswer(const QByteArray& body)
{
    const std::string_view text(body.constData(), size_t(body.size()));
    // Runs on the raw text, so an answer that nests too deeply is refused before a JSON tree is
    // built from it.
    if (!jsonNestingWithin(text))
        return Error(QStringLiteral("JSONDecodeError"), QStringLiteral("the answer nests too deeply"));
    try {
        return ordered_json::parse(text);
    } catch (const std::exception& failure) {
        return Error(QStringLiteral("JSONDecodeError"), QString::fromUtf8(failure.what()));
    }
}

// The answer of a checked call: a success's JSON, or the failure.
Result<ordered_json> successfulJson(const Result<HttpResponse>& outcome)
{
    if (!outcome.ok())
        return outcome.error();
    if (!isSuccess(outcome.value().status))
        return statusError(outcome.value());
    return parseAnswer(outcome.value().body);
}

} // namespace

std::optional<QString> fileObjectId(const ordered_json& answer)
{
    // Reading a missing key through a const JSON object is undefined behaviour, so the key is
    // tested first.
    if (!answer.is_object() || !answer.contains("id"))
        return std::nullopt;
    const ordered_json& id = answer["id"];
    // A numeric id 42 comes back as the text 42. An empty text id counts as present here, which is
    // why uploadFile and listFileIds test for emptiness themselves.
    return id.is_string() ? QString::fromStdString(id.get<std::string>()) : QString::fromStdString(id.dump());
}

MoonshotFilesApi::MoonshotFilesApi(QString apiBase, QString apiKey)
    : m_base(withoutTrailingSlashes(std::move(apiBase)))
    , m_key(std::move(apiKey))
{
    // Takes the member, because the parameter has already been moved from.
    SecretScrubber::registerSecret(m_key);
}

QString MoonshotFilesApi::fileUrl(const QString& fileId) const
{
    // The id a/b?c is sent as a%2Fb%3Fc, so its slash and question mark do not split the URL.
    return m_base + QStringLiteral("/files/") + QString::fromLatin1(QUrl::toPercentEncoding(fileId));
}

Result<HttpResponse> MoonshotFilesApi::send(const QByteArray& method, const QString& url, int readTimeoutS,
                                            const QByteArray& contentType, const QByteArray& body) const
{
    try {
        HttpRequest request;
        request.method = method;
        request.url = url;
        request.headers.emplace_back("Authorization", "Bearer " + m_key.toUtf8());
        if (!contentType.isEmpty())
            request.headers.emplace_back("Content-Type", contentType);
        request.body = body;
        // A GET or DELETE that keeps meeting 500, 502, 503 or 504 ends here as a RetryError
        // instead of a response. The POST of an upload is repeated only after a failed connect, so
        // its 5xx answer is returned as it is.
        return exchangeWithFreshClient(request, guardedClientSettings(readTimeoutS));
    } catch (...) {
        return Error::fromCurrentException();
    }
}

Result<HttpResponse> MoonshotFilesApi::upload(const QString& filePath) const
{
    try {
        const Result<QByteArray> bytes = readWholeFile(filePath);
        if (!bytes.ok())
            return bytes.error();
        // The boundary must not occur inside the file's bytes; 32 random hex digits make that
        // practically impossible.
        const QByteArray boundary = QUuid::createUuid().toString(QUuid::Id128).toLatin1();
        QByteArray body;
        // Each part is a delimiter line, its headers, an empty line and the value. The line break
        // before the next delimiter belongs to the delimiter, not to the value.
        body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"purpose\"\r\n\r\nfile-extract\r\n";
        body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\""
            + multipartParameter(QFileInfo(filePath).fileName()) + "\"\r\n\r\n";
        body += bytes.value();
        // The two dashes after the boundary mark the end of the form; without them the last part
        // would stay open.
        body += "\r\n--" + boundary + "--\r\n";
        return send("POST", m_base + QStringLiteral("/files"), kApiUploadTimeoutS, "multipart/form-data; boundary=" + boundary, body);
    } catch (...) {
        return Error::fromCurrentException();
    }
}

Result<HttpResponse> MoonshotFilesApi::content(const QString& fileId) const
{
    return send("GET", fileUrl(fileId) + QStringLiteral("/content"), kApiCallTimeoutS);
}

Result<HttpResponse> MoonshotFilesApi::remove(const QString& fileId) const
{
    return send("DELETE", fileUrl(fileId), kApiCallTimeoutS);
}

Result<HttpResponse> MoonshotFilesApi::list() const
{
    return send("GET", m_base + QStringLiteral("/files"), kApiCallTimeoutS);
}

Result<QString> MoonshotFilesApi::uploadFile(const QString& filePath) const
{
    const Result<ordered_json> answer = successfulJson(upload(filePath));
    if (!answer.ok())
        return answer.error();
    const std::optional<QString> id = fileObjectId(answer.value());
    if (!id || id->isEmpty())
        return Error(QStringLiteral("ValueError"), QStringLiteral("the upload's answer names no file id"));
    return *id;
}

Result<QString> MoonshotFilesApi::contentText(const QString& fileId) const
{
    const Result<HttpResponse> outcome = content(fileId);
    if (!outcome.ok())
        return outcome.error();
    if (!isSuccess(outcome.value().status))
        return statusError(outcome.value());
    // The body is not parsed, so the caller receives the JSON text itself; bytes that are not
    // valid UTF-8 become replacement characters.
    return QString::fromUtf8(outcome.value().body);
}

Status MoonshotFilesApi::deleteFile(const QString& fileId) const
{
    const Result<HttpResponse> outcome = remove(fileId);
    if (!outcome.ok())
        return outcome.error();
    // A 404 is a failure too, so deleting a file that is already gone does not report success.
    if (!isSuccess(outcome.value().status))
        return statusError(outcome.value());
    return Status::success();
}

Result<QStringList> MoonshotFilesApi::listFileIds() const
{
    const Result<ordered_json> answer = successfulJson(list());
    if (!answer.ok())
        return answer.error();
    const ordered_json& data = answer.value();
    if (!data.is_object() || !data.contains("data") || !data["data"].is_array())
        return Error(QStringLiteral("ValueError"), QStringLiteral("the file list's answer has no \"data\" list"));
    QStringList ids;
    // An entry without a usable id is skipped rather than failing the list, and an empty array
    // gives an empty list.
    for (const ordered_json& file : data["data"]) {
        const std::optional<QString> id = fileObjectId(file);
        if (id && !id->isEmpty())
            ids << *id;
    }
    return ids;
}

} // namespace zev
