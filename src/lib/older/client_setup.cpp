/*
 * Prepares the use of a chat model and tidies its replies. Creating a model first probes an
 * HTTP(S) address, but a failed probe only logs a warning and the model is still requested. The
 * probe opens a bare TCP connection when an address is given and otherwise fetches a configurable
 * URL; both block the calling thread. Reply cleaning is separate: it passes a JSON object through
 * and cuts other text down to a single name. The probe URL is the only setting shared between
 * threads, and a mutex guards it.
 */
#include "older/client_setup.h"

#include "common/error.h"
#include "foundation/logger.h"
#include "models/http_client.h"
#include "models/llm_factory.h"
#include "models/response_cleaning.h"
#include "older/older_timings.h"

#include <QRegularExpression>
#include <QTcpSocket>
#include <QUrl>

#include <cmath>
#include <cstdio>
#include <mutex>

namespace zev::older {

namespace {

const QString kDefaultProbeUrl = QStringLiteral("https://www.example.com");

std::mutex probeUrlMutex;
QString probeUrlSetting; // guarded by probeUrlMutex; empty: the default

// Gives an empty string when the text has no line with visible characters.
QString firstNonBlankLine(const QString& text)
{
    for (const QString& line : text.split(QLatin1Char('\n')))
        if (!line.trimmed().isEmpty())
            return line.trimmed();
    return QString();
}

// Tries the labels once each, in list order, at the start of the text only. "Output: Name: x"
// loses "Output:" and then "Name:", leaving "x"; in the reverse order the second label would stay,
// since "Output" has been tried by then.
QString stripLabels(QString text)
{
    static const char* const labels[] = {"文件名", "新文件名", "输出", "结果", "命名", "建议", "生成", "答案", "文件", "名称",
        "Filename", "New filename", "Output", "Result", "Name", "File"};
    for (const char* label : labels) {
        const QRegularExpression pattern(QStringLiteral("^") + QRegularExpression::escape(QString::fromUtf8(label))
                + QStringLiteral("[:：]\\s*"),
            QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
        text.remove(pattern);
    }
    return text;
}

// Keeps what follows the last match: "文件名：a 文件名：b" gives "b". Without a match the text comes back
// unchanged, and a marker at the very end leaves an empty string.
QString afterLast(const QString& text, const QRegularExpression& marker)
{
    qsizetype end = -1;
    QRegularExpressionMatchIterator it = marker.globalMatch(text);
    while (it.hasNext())
        end = it.next().capturedEnd();
    return end < 0 ? text : text.mid(end).trimmed();
}

} // namespace

QString clean_llm_response(const QString& response)
{
    if (response.isEmpty())
        return QString();
    QString text = cleanModelResponse(response);
    // A reply starting with a brace skips the cut to one line, which would break a JSON object
    // spread over several lines.
    if (!text.startsWith(QLatin1Char('{')))
        text = firstNonBlankLine(text);
    if (!text.startsWith(QLatin1Char('{'))) {
        static const QRegularExpression quotesAtEnds(QStringLiteral("^[\"']+|[\"']+$"));
        static const QRegularExpression listMarker(QStringLiteral("^[\\d.\\-*+\\s]+"), QRegularExpression::UseUnicodePropertiesOption);
        // Quotes go first because the next two patterns are anchored at the start: "1. 文件名：年度报告"
        // in quotes loses the quotes, then "1. ", then the label, leaving 年度报告.
        text.remove(quotesAtEnds);
        text.remove(listMarker);
        text = stripLabels(text);
        // Catches a label inside the line, which stripLabels cannot reach: "建议的文件名：预算表" becomes
        // "预算表".
        if (text.contains(QStringLiteral("文件名：")) || text.contains(QStringLiteral("文件名:"))) {
            static const QRegularExpression zhMarker(QStringLiteral("文件名[:：]"));
            text = afterLast(text, zhMarker);
        }
        // The test needs a capital F, but once it passes, the last marker in any letter case is
        // the one that counts.
        if (text.contains(QStringLiteral("Filename:")) || text.contains(QStringLiteral("Filename："))) {
            static const QRegularExpression enMarker(QStringLiteral("filename[:：]"), QRegularExpression::CaseInsensitiveOption);
            text = afterLast(text, enMarker);
        }
    }
    return text.trimmed();
}

QString connectivityProbeUrl()
{
    // The lock covers the copy into the return value, so a concurrent setter cannot change the
    // string while it is read.
    std::lock_guard lock(probeUrlMutex);
    return probeUrlSetting.isEmpty() ? kDefaultProbeUrl : probeUrlSetting;
}

void setConnectivityProbeUrl(const QString& url)
{
    std::lock_guard lock(probeUrlMutex);
    probeUrlSetting = url;
}

bool isProbedAddress(const QString& api_base)
{
    // An address without a scheme in front, such as localhost:8080, gives false.
    const QString scheme = QUrl(api_base.trimmed()).scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

bool check_network_connectivity(const std::optional<QString>& api_base, std::optional<double> timeout)
{
    const double limit = timeout ? *timeout : timings().probe_limit;
    try {
        if (api_base && !api_base->isEmpty()) {
            const QUrl url(api_base->trimmed());
            const QString host = url.host();
            if (!isProbedAddress(*api_base) || host.isEmpty()) {
                logger().warning(QStringLiteral("API服务器连接失败: ") + (host.isEmpty() ? *api_base : host)
                    + QStringLiteral(", 错误: 不是HTTP地址，未检测"));
                return false;
            }
            // An explicit port wins; otherwise https means 443 and http means 80.
            const int port = url.port(url.scheme().toLower() == QLatin1String("https") ? 443 : 80);
            QTcpSocket socket;
            socket.connectToHost(host, static_cast<quint16>(port));
            // Seconds become milliseconds, 2.5 giving 2500. The floor of 1 matters because Qt
            // takes -1 as waiting without limit.
            const bool connected = socket.waitForConnected(std::max(1, static_cast<int>(std::lround(limit * 1000))));
            if (connected) {
                socket.abort();
                logger().info(QStringLiteral("API服务器连接正常: ") + host);
                return true;
            }
            // Read before abort(), because closing a Qt device can clear its error string.
            const QString reason = socket.errorString();
            socket.abort();
            logger().warning(QStringLiteral("API服务器连接失败: ") + host + QStringLiteral(", 错误: ") + reason);
            return false;
        }
        HttpClientSettings settings;
        // Whole seconds, rounded up and at least 1: 0.3 gives 1 and 2.5 gives 3. The value is set
        // for four separate limits, so the whole request may take longer than one of them.
        const int seconds = std::max(1, static_cast<int>(std::ceil(limit)));
        settings.connect_timeout_s = seconds;
        settings.read_timeout_s = seconds;
        settings.write_timeout_s = seconds;
        settings.pool_timeout_s = seconds;
        HttpClient client(settings);
        HttpRequest request;
        request.method = "GET";
        request.url = connectivityProbeUrl();
        request.follow_redirects = true;
        const Result<HttpResponse> response = client.send(request);
        // A status below 500 counts as connected, even 404, because it shows that a server
        // answered.
        if (response && response.value().status > 0 && response.value().status < 500) {
            logger().info(QStringLiteral("网络连接正常"));
            return true;
        }
        logger().warning(QStringLiteral("网络连接检查失败: ")
            + (response ? QStringLiteral("HTTP ") + QString::number(response.value().status) : response.error().describe()));
        return false;
    } catch (...) {
        logger().warning(QStringLiteral("网络连接检查失败: ") + Error::fromCurrentException().describe());
        return false;
    }
}

ChatModelPtr create_robust_llm(const QString& llm_type, const QString& model_name, const std::optional<QString>& api_base,
    const std::optional<QString>& api_key, double temperature, int max_retries, double /*timeout*/)
{
    // An empty or non-HTTP address is not probed at all. The probe runs with its default limit,
    // not with a value from this call.
    if (api_base && !api_base->isEmpty() && isProbedAddress(*api_base) && !check_network_connectivity(api_base))
        logger().warning(QStringLiteral("API服务器连接异常，可能会影响处理效果"));
    ChatModelPtr model = create_llm(llm_type, model_name, api_base, api_key, temperature);
    // A null model is handed back as it is, so the caller has to check for it.
    if (model)
        model->set_max_retries(max_retries);
    return model;
}

// Prints how the analysis text is put together for three settings, without asking a model. It
// compares nothing, so the output has to be read by a person.
void test_reference_items_functionality()
{
    const QString name = QStringLiteral("项目管理计划-2023年度");
    const QString text = QStringLiteral("这是一个关于项目管理的文档，包含了项目计划和执行细节。");
    QStringList out;
    out << QStringLiteral("参考项功能测试") << QString(50, QLatin1Char('='));
    struct Case {
        const char* title;
        bool content;
        bool filename;
    };
    for (const Case& c : {Case{"测试用例1: 仅使用文件名", false, true}, Case{"测试用例2: 同时使用文件名和内容", true, true},
             Case{"测试用例3: 仅使用内容（传统方式）", true, false}}) {
        out << QString() << QString::fromUtf8(c.title);
        if (c.filename)
            out << QStringLiteral("文件名: ") + name;
        if (c.content)
            out << QStringLiteral("文档内容: ") + text;
        out << QStringLiteral("参考项设置: {'content': ") + (c.content ? QStringLiteral("True") : QStringLiteral("False"))
                + QStringLiteral(", 'filename': ") + (c.filename ? QStringLiteral("True") : QStringLiteral("False"))
                + QStringLiteral("}");
        // With both sources on, the name line comes first and a blank line parts it from the
        // content.
        QString analysis;
        if (c.content && c.filename)
            analysis = QStringLiteral("文件名：") + name + QStringLiteral("\n\n") + text;
        else if (c.filename)
            analysis = QStringLiteral("文件名：") + name;
        else
            analysis = text;
        out << QStringLiteral("生成的分析内容: ") + analysis;
    }
    out << QString() << QString(50, QLatin1Char('=')) << QStringLiteral("测试完成！");
    // Written as UTF-8 bytes in one go, so the Chinese text does not depend on the locale's
    // encoding.
    const QByteArray bytes = (out.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}

} // namespace zev::older
