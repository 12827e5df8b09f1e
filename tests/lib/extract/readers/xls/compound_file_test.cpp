#include "extract/readers/xls/compound_file.h"

#include "common/current_stop.h"

#include "support/compound_file_fixture.h"
#include "support/scoped_environment.h"

#include <QFile>
#include <QtEndian>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <stop_token>

namespace zev::test {

namespace {

using cfb::CompoundFile;
using cfb::CompoundStream;

constexpr quint32 kEndOfChain = 0xFFFFFFFEu;
constexpr quint32 kFree = 0xFFFFFFFFu;

// Bytes that differ from sector to sector, so that a sector read from the wrong place shows.
QByteArray patterned(qsizetype size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    quint32 state = seed | 1;
    for (qsizetype i = 0; i < size; ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        bytes[i] = char(state & 0xFF);
    }
    return bytes;
}

void putU32(QByteArray& bytes, qsizetype at, quint32 value)
{
    qToLittleEndian<quint32>(value, bytes.data() + at);
}

// A compound file of 512-byte sectors written here, so that its streams' sectors can lie anywhere: the streams
// (each of 4,096 bytes or more: no mini stream) have their sectors in the file in the order `order` gives over
// all their sectors, then come the directory, the allocation table and the list of its sectors beyond the
// header's 109. `links` and `siblings` change the table and the directory afterwards, for damaged files.
struct HandWrittenFile {
    std::vector<std::pair<QString, QByteArray>> streams;
    std::function<std::vector<quint32>(quint32 count)> order = [](quint32 count) {
        std::vector<quint32> sectors(count);
        for (quint32 i = 0; i < count; ++i)
            sectors[i] = i;
        return sectors;
    };
    std::map<quint32, quint32> links {}; // sector -> the sector the table says follows it
    std::map<quint32, quint32> siblings {}; // directory entry -> its right sibling
    std::vector<std::vector<quint32>> chains {}; // filled by write(): each stream's sectors

    QByteArray write()
    {
        std::vector<quint32> lengths;
        quint32 dataSectors = 0;
        for (const auto& [name, bytes] : streams) {
            lengths.push_back(quint32((bytes.size() + 511) / 512));
            dataSectors += lengths.back();
        }
        const quint32 directorySectors = quint32((streams.size() + 1 + 3) / 4);
        quint32 tableSectors = 1;
        quint32 listSectors = 0;
        for (;;) {
            listSectors = tableSectors > 109 ? (tableSectors - 109 + 126) / 127 : 0;
            const quint32 needed = (dataSectors + directorySectors + tableSectors + listSectors + 127) / 128;
            if (needed <= tableSectors)
                break;
            tableSectors = needed;
        }
        const quint32 total = dataSectors + directorySectors + tableSectors + listSectors;
        std::vector<quint32> table(tableSectors * 128, kFree);
        const std::vector<quint32> placed = order(dataSectors);
        QByteArray file(qsizetype(512 + std::size_t(total) * 512), '\0');
        const auto sectorAt = [](quint32 sector) { return qsizetype(512 + std::size_t(sector) * 512); };
        chains.clear();
        quint32 next = 0;
        for (std::size_t s = 0; s < streams.size(); ++s) {
            std::vector<quint32> chain;
            for (quint32 k = 0; k < lengths[s]; ++k)
                chain.push_back(placed[next++]);
            for (std::size_t k = 0; k < chain.size(); ++k) {
                table[chain[k]] = k + 1 < chain.size() ? chain[k + 1] : kEndOfChain;
                const QByteArray& bytes = streams[s].second;
                file.replace(sectorAt(chain[k]), qMin<qsizetype>(512, bytes.size() - qsizetype(k) * 512),
                    bytes.mid(qsizetype(k) * 512, 512));
            }
            chains.push_back(chain);
        }
        const quint32 firstDirectory = dataSectors;
        for (quint32 k = 0; k < directorySectors; ++k)
            table[firstDirectory + k] = k + 1 < directorySectors ? firstDirectory + k + 1 : kEndOfChain;
        const quint32 firstTable = firstDirectory + directorySectors;
        for (quint32 k = 0; k < tableSectors; ++k)
            table[firstTable + k] = 0xFFFFFFFDu;
        const quint32 firstList = firstTable + tableSectors;
        for (quint32 k = 0; k < listSectors; ++k)
            table[firstList + k] = 0xFFFFFFFCu;
        for (const auto& [sector, follower] : links)
            table[sector] = follower;
        // The directory: the root, whose child is the first stream; each stream's right sibling is the next.
        const auto entry = [&](quint32 id, const QString& name, quint8 type, quint32 start, quint32 size, quint32 right,
                               quint32 child) {
            const qsizetype at = sectorAt(firstDirectory + id / 4) + qsizetype(id % 4) * 128;
            for (qsizetype i = 0; i < name.size(); ++i)
                qToLittleEndian<quint16>(name.at(i).unicode(), file.data() + at + 2 * i);
            qToLittleEndian<quint16>(quint16((name.size() + 1) * 2), file.data() + at + 0x40);
            file[at + 0x42] = char(type);
            putU32(file, at + 0x44, kFree);
            putU32(file, at + 0x48, siblings.count(id) ? siblings.at(id) : right);
            putU32(file, at + 0x4C, child);
            putU32(file, at + 0x74, start);
            putU32(file, at + 0x78, size);
        };
        entry(0, QStringLiteral("Root Entry"), 5, kEndOfChain, 0, kFree, streams.empty() ? kFree : 1);
        for (std::size_t s = 0; s < streams.size(); ++s)
            entry(quint32(s + 1), streams[s].first, 2, chains[s].front(), quint32(streams[s].second.size()),
                s + 1 < streams.size() ? quint32(s + 2) : kFree, kFree);
        for (quint32 k = 0; k < tableSectors; ++k)
            for (quint32 e = 0; e < 128; ++e)
                putU32(file, sectorAt(firstTable + k) + 4 * e, table[k * 128 + e]);
        // The header, and the list of the table's sectors: 109 in the header, 127 and a link in each list sector.
        file.replace(0, 8, QByteArray::fromHex("d0cf11e0a1b11ae1"));
        qToLittleEndian<quint16>(0x3E, file.data() + 0x18);
        qToLittleEndian<quint16>(3, file.data() + 0x1A);
        qToLittleEndian<quint16>(0xFFFE, file.data() + 0x1C);
        qToLittleEndian<quint16>(9, file.data() + 0x1E);
        qToLittleEndian<quint16>(6, file.data() + 0x20);
        putU32(file, 0x2C, tableSectors);
        putU32(file, 0x30, firstDirectory);
        putU32(file, 0x38, 4096);
        putU32(file, 0x3C, kEndOfChain);
        putU32(file, 0x44, listSectors > 0 ? firstList : kEndOfChain);
        putU32(file, 0x48, listSectors);
        for (quint32 k = 0; k < 109; ++k)
            putU32(file, 0x4C + 4 * k, k < tableSectors ? firstTable + k : kFree);
        for (quint32 l = 0; l < listSectors; ++l) {
            for (quint32 e = 0; e < 127; ++e) {
                const quint32 k = 109 + l * 127 + e;
                putU32(file, sectorAt(firstList + l) + 4 * e, k < tableSectors ? firstTable + k : kFree);
            }
            putU32(file, sectorAt(firstList + l) + 4 * 127, l + 1 < listSectors ? firstList + l + 1 : kEndOfChain);
        }
        return file;
    }
};

QString writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return {};
    return path;
}

std::unique_ptr<CompoundFile> openOrFail(const QString& path)
{
    auto opened = CompoundFile::open(path);
    EXPECT_TRUE(opened.ok()) << opened.error().text().toStdString();
    return opened.ok() ? std::move(opened).value() : nullptr;
}

std::unique_ptr<CompoundStream> streamOrFail(CompoundFile& file, const QString& name)
{
    for (const cfb::StreamEntry& entry : file.rootStreams()) {
        if (entry.name != name)
            continue;
        auto stream = file.openStream(entry);
        EXPECT_TRUE(stream.ok()) << stream.error().text().toStdString();
        return stream.ok() ? std::move(stream).value() : nullptr;
    }
    ADD_FAILURE() << "no stream " << name.toStdString();
    return nullptr;
}

QByteArray readPart(CompoundStream& stream, qint64 offset, qsizetype count, bool* read)
{
    QByteArray bytes(count, '\0');
    *read = stream.read(offset, std::size_t(count), reinterpret_cast<std::uint8_t*>(bytes.data()));
    return bytes;
}

} // namespace

// A large stream, whose allocation table needs more sectors than the header lists (beyond 7 MiB) and than one
// sector of the list that goes on holds (beyond 15 MiB), read at places near its start, across sector
// boundaries, deep inside and at its end: the same bytes wherever its sectors lie in the file, in order or
// scattered.
TEST(CompoundFileTest, StreamsReadAsWrittenWhereverTheirSectorsLie)
{
    ScopedTestEnvironment env;
    const QByteArray large = patterned(16 * 1024 * 1024 + 300, 7);
    const QByteArray second = patterned(5000, 11);
    const std::pair<const char*, std::function<std::vector<quint32>(quint32)>> layouts[] = {
        { "in order", nullptr },
        // Every second sector from the end, then the others: no two of a stream's sectors side by side.
        { "scattered",
            [](quint32 count) {
                std::vector<quint32> sectors;
                for (quint32 i = 0; i < count; i += 2)
                    sectors.push_back(count - 1 - i);
                for (quint32 i = 1; i < count; i += 2)
                    sectors.push_back(count - 1 - i);
                return sectors;
            } },
    };
    for (const auto& [what, order] : layouts) {
        SCOPED_TRACE(what);
        HandWrittenFile written { { { QStringLiteral("Workbook"), large }, { QStringLiteral("Second"), second } } };
        if (order)
            written.order = order;
        const QString path = writeBytes(env.path(QStringLiteral("large.bin")), written.write());
        ASSERT_FALSE(path.isEmpty());
        auto file = openOrFail(path);
        ASSERT_TRUE(file);
        QStringList names;
        for (const cfb::StreamEntry& entry : file->rootStreams())
            names << entry.name;
        names.sort();
        EXPECT_EQ(names, QStringList({ QStringLiteral("Second"), QStringLiteral("Workbook") }));
        auto stream = streamOrFail(*file, QStringLiteral("Workbook"));
        ASSERT_TRUE(stream);
        EXPECT_EQ(stream->size(), large.size());
        const std::pair<qint64, qsizetype> parts[] = { { 0, 4 }, { 510, 4 }, { 8 * 1024 * 1024 + 17, 40000 },
            { 100, 3000 }, { large.size() - 700, 700 }, { 7 * 1024 * 1024 + 1000, 1 } };
        for (const auto& [offset, count] : parts) {
            bool read = false;
            const QByteArray bytes = readPart(*stream, offset, count, &read);
            EXPECT_TRUE(read) << offset;
            EXPECT_TRUE(bytes == large.mid(offset, count)) << offset;
        }
        bool read = true;
        readPart(*stream, large.size() - 10, 11, &read);
        EXPECT_FALSE(read) << "a read past the stream's end";
        auto other = streamOrFail(*file, QStringLiteral("Second"));
        ASSERT_TRUE(other);
        EXPECT_TRUE(readPart(*other, 0, second.size(), &read) == second);
        EXPECT_TRUE(read);
    }
}

// Streams under 4,096 bytes lie in the mini stream, in sectors of 64 bytes: each reads whole as written, on
// both sides of a mini sector's end and of the size where a stream gets sectors of its own.
TEST(CompoundFileTest, SmallStreamsReadFromTheMiniStream)
{
    ScopedTestEnvironment env;
    CompoundStreams streams;
    for (qsizetype size : { 1, 64, 65, 1000, 4095, 4096 })
        streams.push_back({ QByteArray("s") + QByteArray::number(size), patterned(size, quint32(size)) });
    const QString path = writeCompoundFile(env.path(QStringLiteral("small.bin")), streams);
    ASSERT_FALSE(path.isEmpty());
    auto file = openOrFail(path);
    ASSERT_TRUE(file);
    for (const auto& [name, bytes] : streams) {
        SCOPED_TRACE(name.toStdString());
        auto stream = streamOrFail(*file, QString::fromLatin1(name));
        ASSERT_TRUE(stream);
        EXPECT_EQ(stream->size(), bytes.size());
        bool read = false;
        EXPECT_TRUE(readPart(*stream, 0, bytes.size(), &read) == bytes);
        EXPECT_TRUE(read);
        EXPECT_TRUE(readPart(*stream, bytes.size() - 1, 1, &read) == bytes.right(1));
    }
}

// Fault pinned: damaged files must neither hang the reader nor make it read outside the file. A chain that comes
// back to a sector it passed, or names a sector past the file's end, ends the stream there; a directory whose
// entries name each other in a circle lists each stream once; a file that is no compound file, or whose table
// would need more sectors than the file has, does not open.
TEST(CompoundFileTest, DamagedFilesEndWhereTheDamageIs)
{
    ScopedTestEnvironment env;
    const QByteArray bytes = patterned(20 * 512, 3);
    const auto damaged = [&](const std::function<void(HandWrittenFile&)>& damage) {
        HandWrittenFile written { { { QStringLiteral("Workbook"), bytes },
            { QStringLiteral("Other"), patterned(4096, 5) } } };
        written.write();
        damage(written);
        return writeBytes(env.path(QStringLiteral("damaged.bin")), written.write());
    };
    struct Case {
        const char* what;
        std::function<void(HandWrittenFile&)> damage;
        qint64 readableUpTo; // the bytes of Workbook that still read
    };
    const Case cases[] = {
        { "a circle", [](HandWrittenFile& f) { f.links[f.chains[0][9]] = f.chains[0][3]; }, 10 * 512 },
        { "a sector past the end", [](HandWrittenFile& f) { f.links[f.chains[0][4]] = 90000; }, 5 * 512 },
        { "a free sector", [](HandWrittenFile& f) { f.links[f.chains[0][0]] = kFree; }, 512 },
        { "siblings in a circle", [](HandWrittenFile& f) { f.siblings[2] = 1; }, 20 * 512 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = damaged(c.damage);
        ASSERT_FALSE(path.isEmpty());
        auto file = openOrFail(path);
        ASSERT_TRUE(file);
        EXPECT_EQ(file->rootStreams().size(), 2u);
        auto stream = streamOrFail(*file, QStringLiteral("Workbook"));
        ASSERT_TRUE(stream);
        bool read = false;
        EXPECT_TRUE(readPart(*stream, 0, c.readableUpTo, &read) == bytes.left(c.readableUpTo));
        EXPECT_TRUE(read);
        if (c.readableUpTo < bytes.size()) {
            readPart(*stream, 0, c.readableUpTo + 1, &read);
            EXPECT_FALSE(read);
        }
    }

    HandWrittenFile whole { { { QStringLiteral("Workbook"), bytes } } };
    const QByteArray file = whole.write();
    QByteArray tooLargeTable = file;
    putU32(tooLargeTable, 0x2C, 1000);
    const std::pair<const char*, QByteArray> unopenable[] = {
        { "no signature", QByteArray("<table><tr><td>1</td></tr></table>") },
        { "cut in the header", file.left(300) },
        { "a table larger than the file", tooLargeTable },
    };
    for (const auto& [what, content] : unopenable) {
        SCOPED_TRACE(what);
        auto opened = CompoundFile::open(writeBytes(env.path(QStringLiteral("unopenable.bin")), content));
        ASSERT_FALSE(opened.ok());
        EXPECT_EQ(opened.error().kind(), QStringLiteral("ValueError"));
    }
}

// Fault pinned: any sector size from 64 bytes to 64 KiB opened, with any mini sector size up to it: sectors of
// 64 bytes made the reader copy each 128-byte directory entry out of a 64-byte buffer (a read past the heap
// block), mini sectors of one byte made a stream of 8 MiB millions of reads. Only the two shapes the format
// allows open and read their streams (version 3 with sectors of 512 bytes, version 4 with sectors of 4,096;
// mini sectors of 64 bytes and a mini stream cut-off of 4,096 bytes); a header of any other shape fails as the
// reader's other damage does, whatever the rest of the file holds.
TEST(CompoundFileTest, OnlyTheHeadersTheFormatAllowsOpen)
{
    ScopedTestEnvironment env;
    const QByteArray small = patterned(3000, 13); // in the mini stream
    const QByteArray large = patterned(9000, 17);
    const CompoundStreams streams { { "Small", small }, { "Large", large } };
    for (unsigned sectorSize : { 512u, 4096u }) {
        SCOPED_TRACE(sectorSize);
        const QString path = writeCompoundFile(env.path(QStringLiteral("allowed-%1.bin").arg(sectorSize)), streams, sectorSize);
        ASSERT_FALSE(path.isEmpty());
        QFile written(path);
        ASSERT_TRUE(written.open(QIODevice::ReadOnly));
        const QByteArray header = written.read(0x22);
        EXPECT_EQ(qFromLittleEndian<quint16>(header.constData() + 0x1A), sectorSize == 512 ? 3 : 4);
        auto file = openOrFail(path);
        ASSERT_TRUE(file);
        for (const auto& [name, bytes] : streams) {
            auto stream = streamOrFail(*file, QString::fromLatin1(name));
            ASSERT_TRUE(stream);
            bool read = false;
            EXPECT_TRUE(readPart(*stream, 0, bytes.size(), &read) == bytes) << name.toStdString();
            EXPECT_TRUE(read);
        }
    }

    QFile good(writeCompoundFile(env.path(QStringLiteral("good.bin")), streams, 512));
    ASSERT_TRUE(good.open(QIODevice::ReadOnly));
    const QByteArray goodBytes = good.readAll();
    struct Header {
        const char* what;
        quint16 version;
        quint16 sectorShift;
        quint16 miniSectorShift;
        quint32 miniCutoff;
    };
    const Header hostile[] = {
        { "sectors of 64 bytes", 3, 6, 6, 4096 },
        { "sectors of 128 bytes", 3, 7, 6, 4096 },
        { "sectors of 256 bytes", 3, 8, 6, 4096 },
        { "sectors of 1,024 bytes", 3, 10, 6, 4096 },
        { "sectors of 8,192 bytes", 3, 13, 6, 4096 },
        { "sectors of 64 KiB", 3, 16, 6, 4096 },
        { "sectors of 1 byte", 3, 0, 0, 4096 },
        { "a shift past any size", 3, 0xFFFF, 6, 4096 },
        { "version 3 with sectors of 4,096 bytes", 3, 12, 6, 4096 },
        { "version 4 with sectors of 512 bytes", 4, 9, 6, 4096 },
        { "version 2", 2, 9, 6, 4096 },
        { "version 5", 5, 12, 6, 4096 },
        { "mini sectors of 1 byte", 3, 9, 0, 4096 },
        { "mini sectors of 32 bytes", 3, 9, 5, 4096 },
        { "mini sectors of 128 bytes", 3, 9, 7, 4096 },
        { "mini sectors as large as sectors", 3, 9, 9, 4096 },
        { "mini sectors larger than sectors", 3, 9, 12, 4096 },
        { "no mini stream", 3, 9, 6, 0 },
        { "a cut-off of 4,095 bytes", 3, 9, 6, 4095 },
        { "a cut-off of 4,097 bytes", 3, 9, 6, 4097 },
        { "every stream in the mini stream", 3, 9, 6, 0xFFFFFFFF },
        { "mini sectors of 1 byte for every stream", 3, 9, 0, 0xFFFFFFFF },
    };
    for (const Header& h : hostile) {
        SCOPED_TRACE(h.what);
        QByteArray bytes = goodBytes;
        qToLittleEndian<quint16>(h.version, bytes.data() + 0x1A);
        qToLittleEndian<quint16>(h.sectorShift, bytes.data() + 0x1E);
        qToLittleEndian<quint16>(h.miniSectorShift, bytes.data() + 0x20);
        putU32(bytes, 0x38, h.miniCutoff);
        auto opened = CompoundFile::open(writeBytes(env.path(QStringLiteral("hostile.bin")), bytes));
        ASSERT_FALSE(opened.ok());
        EXPECT_EQ(opened.error().kind(), QStringLiteral("ValueError"));
        EXPECT_TRUE(opened.error().text().contains(QLatin1String("the format does not allow"))) << opened.error().text().toStdString();
    }
}

// Fault pinned: a reading given up on (the extractor's time limit for the file ended it) went on reading the
// file on its abandoned thread. Once the stop token current at open() is requested, every read of the file
// fails, a small stream no longer opens, and opening fails as stopped (Timeout), never as damage.
TEST(CompoundFileTest, AStoppedReadingEndsAtItsNextRead)
{
    ScopedTestEnvironment env;
    const QByteArray large = patterned(2 * 1024 * 1024, 19);
    const QString path = writeCompoundFile(env.path(QStringLiteral("stopped.bin")), { { "Large", large }, { "Small", patterned(100, 23) } });
    ASSERT_FALSE(path.isEmpty());
    std::stop_source stop;
    const CurrentStopScope scope(stop.get_token());
    auto file = openOrFail(path);
    ASSERT_TRUE(file);
    const std::vector<cfb::StreamEntry> entries = file->rootStreams();
    ASSERT_EQ(entries.size(), 2u);
    auto stream = streamOrFail(*file, QStringLiteral("Large"));
    ASSERT_TRUE(stream);
    bool read = false;
    EXPECT_TRUE(readPart(*stream, 0, 4096, &read) == large.left(4096));
    EXPECT_TRUE(read);

    stop.request_stop();
    EXPECT_TRUE(file->stopped());
    readPart(*stream, 0, 4096, &read);
    EXPECT_FALSE(read) << "the part read before";
    readPart(*stream, 1024 * 1024, 4096, &read);
    EXPECT_FALSE(read) << "a part of the chain not followed yet";
    for (const cfb::StreamEntry& entry : entries) {
        if (entry.name != QLatin1String("Small"))
            continue;
        auto small = file->openStream(entry);
        ASSERT_FALSE(small.ok());
        EXPECT_EQ(small.error().kind(), QStringLiteral("Timeout"));
    }
    auto again = CompoundFile::open(path);
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().kind(), QStringLiteral("Timeout"));
}

} // namespace zev::test
