// How many texts of each encoding read as iconv reads the same bytes, when nothing but their bytes tells the
// encoding (a text file): a report in 19 languages, in every code page of its script in common use, UTF-8 and
// UTF-16, each a line, a paragraph and a page long; and what the detection costs for the 64 KiB it reads of
// a file, beside what uchardet's guess and iconv's reading in it cost. Usage: text_detection_bench [--each]
// [--sentences] (--each: a line for every text, with the encoding the detection named, and the cost of
// every text; --sentences: each sentence of the paragraphs a text of its own as well, the
// shortest texts a file holds)
#include "extract/text/text_decoding.h"

#include "support/encoded_samples.h"
#include "support/encoded_text.h"

#include <QRegularExpression>
#include <QElapsedTimer>
#include <QStringList>

#include <uchardet/uchardet.h>

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// What a reader that detects with uchardet and decodes with iconv does with the bytes: the text in UTF-8, a
// byte iconv cannot read skipped. The peers the detection's cost is measured against.
std::string readWithPeers(const QByteArray& bytes)
{
    uchardet_t detector = uchardet_new();
    uchardet_handle_data(detector, bytes.constData(), size_t(bytes.size()));
    uchardet_data_end(detector);
    const std::string charset = uchardet_get_charset(detector);
    uchardet_delete(detector);
    const iconv_t converter = iconv_open("UTF-8", charset.empty() ? "UTF-8" : charset.c_str());
    if (converter == iconv_t(-1))
        return {};
    std::string text(size_t(bytes.size()) * 4, '\0');
    char* in = const_cast<char*>(bytes.constData());
    size_t inLeft = size_t(bytes.size());
    char* out = text.data();
    size_t outLeft = text.size();
    while (inLeft > 0 && iconv(converter, &in, &inLeft, &out, &outLeft) == size_t(-1) && errno == EILSEQ) {
        ++in;
        --inLeft;
    }
    iconv_close(converter);
    text.resize(text.size() - outLeft);
    return text;
}

struct Tally {
    QStringList languages;
    std::map<QString, std::pair<int, int>> bySize; // size: right, all
    QStringList named; // what the detection named for the texts read wrong
};

} // namespace

int main(int argc, char** argv)
{
    bool each = false;
    bool sentences = false;
    for (int i = 1; i < argc; ++i) {
        each = each || std::strcmp(argv[i], "--each") == 0;
        sentences = sentences || std::strcmp(argv[i], "--sentences") == 0;
    }
    std::vector<zev::test::EncodedSample> samples = zev::test::encodedSamples();
    if (sentences) {
        const std::vector<zev::test::EncodedSample> whole = samples;
        for (const zev::test::EncodedSample& sample : whole) {
            if (sample.size != QLatin1String("paragraph"))
                continue;
            static const QRegularExpression end(QStringLiteral("(?<=[.!?。])\\s*"));
            for (const QString& sentence : sample.iconvText.split(end, Qt::SkipEmptyParts)) {
                const QByteArray name = sample.encoding.toLatin1();
                const bool marked = name.endsWith("+BOM");
                const QByteArray iconvName = marked ? name.chopped(4) : name;
                const QByteArray mark = !marked ? QByteArray() : iconvName.endsWith("LE") ? QByteArray("\xFF\xFE") : QByteArray("\xFE\xFF");
                const QByteArray bytes = zev::test::iconvEncode(sentence.trimmed(), iconvName.constData());
                samples.push_back({ sample.encoding, sample.language, QStringLiteral("sentence"), mark + bytes,
                    zev::test::iconvDecode(bytes, iconvName.constData()), sample.singleByte });
            }
        }
    }
    std::vector<QString> order;
    std::map<QString, Tally> tallies;
    int right = 0;
    int all = 0;
    for (const zev::test::EncodedSample& sample : samples) {
        const bool read = zev::test::readAsTextFile(sample.bytes) == sample.iconvText;
        const QString named = zev::detectTextEncoding(sample.bytes).name;
        if (!tallies.count(sample.encoding))
            order.push_back(sample.encoding);
        Tally& tally = tallies[sample.encoding];
        if (!tally.languages.contains(sample.language))
            tally.languages << sample.language;
        auto& [sizeRight, sizeAll] = tally.bySize[sample.size];
        sizeRight += read;
        ++sizeAll;
        if (!read && !tally.named.contains(named))
            tally.named << named;
        right += read;
        ++all;
        if (each)
            std::printf("%-14s %-22s %-9s %-5s named %s\n", qPrintable(sample.encoding), qPrintable(sample.language),
                qPrintable(sample.size), read ? "right" : "WRONG", qPrintable(named));
    }
    std::vector<const char*> sizes = { "line", "paragraph", "page" };
    if (sentences)
        sizes.push_back("sentence");
    std::printf("%-14s %-9s %-9s %-9s %s%-9s  %s\n", "encoding", "line", "paragraph", "page", sentences ? "sentence  " : "", "all",
        "languages; named where wrong");
    for (const QString& encoding : order) {
        const Tally& tally = tallies[encoding];
        int encodingRight = 0;
        int encodingAll = 0;
        QByteArray cells;
        for (const char* size : sizes) {
            const auto [sizeRight, sizeAll] = tally.bySize.at(QString::fromLatin1(size));
            cells += QByteArray::number(sizeRight) + '/' + QByteArray::number(sizeAll);
            cells += QByteArray(10 - (QByteArray::number(sizeRight).size() + QByteArray::number(sizeAll).size() + 1), ' ');
            encodingRight += sizeRight;
            encodingAll += sizeAll;
        }
        std::printf("%-14s %s%-9s  %s%s%s\n", qPrintable(encoding), cells.constData(),
            qPrintable(QStringLiteral("%1/%2").arg(encodingRight).arg(encodingAll)), qPrintable(tally.languages.join(QStringLiteral(", "))),
            tally.named.isEmpty() ? "" : "; wrong as ", qPrintable(tally.named.join(QStringLiteral(", "))));
    }
    std::printf("all: %d of %d texts read as iconv reads them\n", right, all);

    // The cost: each page repeated to the 64 KiB a text file's detection reads, beside what uchardet and iconv
    // cost for the same bytes. Each text is timed by turns with its peers, the fastest of the rounds kept, so
    // the load of the machine weighs on both alike.
    struct Cost {
        QString text;
        double detection;
        double peers;
    };
    std::vector<Cost> costs;
    for (const zev::test::EncodedSample& sample : samples) {
        if (sample.size != QLatin1String("page") || sample.encoding.startsWith(QLatin1String("UTF-16")))
            continue;
        QByteArray bytes;
        while (bytes.size() < zev::kEncodingSampleBytes)
            bytes += sample.bytes;
        bytes.truncate(zev::kEncodingSampleBytes);
        constexpr int kRounds = 7;
        Cost cost { sample.encoding + QLatin1Char(' ') + sample.language, 1e9, 1e9 };
        for (int i = 0; i < kRounds; ++i) {
            QElapsedTimer timer;
            timer.start();
            (void)zev::detectTextEncoding(bytes);
            cost.detection = std::min(cost.detection, double(timer.nsecsElapsed()) / 1e6);
            timer.restart();
            (void)readWithPeers(bytes);
            cost.peers = std::min(cost.peers, double(timer.nsecsElapsed()) / 1e6);
        }
        costs.push_back(cost);
    }
    std::sort(costs.begin(), costs.end(), [](const Cost& a, const Cost& b) { return a.detection / a.peers > b.detection / b.peers; });
    double detectionTotal = 0;
    double peersTotal = 0;
    for (const Cost& cost : costs) {
        detectionTotal += cost.detection;
        peersTotal += cost.peers;
        if (each)
            std::printf("%-36s detection %7.3f ms, uchardet + iconv %7.3f ms: %5.1fx\n", qPrintable(cost.text), cost.detection,
                cost.peers, cost.detection / cost.peers);
    }
    std::printf("detection of 64 KiB: %.2f ms on average over %zu texts, uchardet + iconv %.2f ms; most against them:",
        detectionTotal / double(costs.size()), costs.size(), peersTotal / double(costs.size()));
    for (size_t i = 0; i < costs.size() && i < 3; ++i)
        std::printf(" %s %.2f ms against %.2f ms (%.1fx);", qPrintable(costs[i].text), costs[i].detection, costs[i].peers,
            costs[i].detection / costs[i].peers);
    std::printf("\n");
    return 0;
}
