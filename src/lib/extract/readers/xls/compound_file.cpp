#include "extract/readers/xls/compound_file.h"

#include "common/current_stop.h"
#include "common/regular_file.h"
#include "extract/readers/xls/little_endian.h"

#include <QtEndian>

#include <cerrno>
#include <cstring>
#include <set>
#include <unistd.h>

namespace zev::cfb {

namespace {

constexpr std::size_t kHeaderSize = 512;
constexpr std::size_t kEntrySize = 128;
constexpr std::size_t kHeaderListEntries = 109; // the first sectors of the allocation table, named in the header
constexpr std::uint32_t kFreeSector = 0xFFFFFFFFu;
constexpr std::uint32_t kNoEntry = 0xFFFFFFFFu;
// A piece of the allocation table read at once, where its sectors lie one after another in the file: 32
// sectors of 512 bytes map 2 MiB of the file.
constexpr std::size_t kTableSectorsPerRead = 32;

enum EntryType : std::uint8_t { kStream = 2, kRoot = 5 };

Error damaged(const QString& why)
{
    return Error(QStringLiteral("ValueError"), why);
}

Error stoppedReading()
{
    return stoppedForCaller(QStringLiteral("复合文件的读取"));
}

// An entry's name: UTF-16, or (as a few writers store it) 8-bit text whose terminator the length counts.
QString entryName(const std::uint8_t* entry)
{
    const std::size_t bytes = std::min<std::size_t>(u16At(entry + 0x40), 64);
    const void* zero = std::memchr(entry, 0, bytes);
    if (bytes > 0 && zero == entry + bytes - 1) {
        const QString text = QString::fromUtf8(reinterpret_cast<const char*>(entry), qsizetype(bytes - 1));
        if (!text.contains(QChar::ReplacementCharacter))
            return text;
    }
    QString name;
    for (std::size_t i = 0; i + 1 < bytes; i += 2) {
        const char16_t unit = u16At(entry + i);
        if (unit == 0)
            break;
        name.append(QChar(unit));
    }
    return name;
}

} // namespace

CompoundStream::CompoundStream(CompoundFile& file, std::uint32_t start, std::int64_t size)
    : m_file(file)
    , m_size(size)
{
    if (start < file.m_sectorCount)
        m_runs.push_back({ 0, start, 1 });
    else
        m_chainEnded = true;
}

bool CompoundStream::knowSector(std::size_t index)
{
    const std::size_t known = m_runs.empty() ? 0 : m_runs.back().index + m_runs.back().count;
    if (index < known)
        return true;
    if (m_chainEnded || index >= m_file.m_sectorCount)
        return false;
    m_chainEnded = !m_file.followChain(*this, index + 1);
    return !m_chainEnded;
}

const CompoundStream::Run& CompoundStream::runOf(std::size_t index)
{
    // Reading goes on mostly where it stopped.
    const auto holds = [index](const Run& run) { return index >= run.index && index - run.index < run.count; };
    if (!holds(m_runs[m_lastRun])) {
        const auto after = std::upper_bound(
            m_runs.begin(), m_runs.end(), index, [](std::size_t i, const Run& run) { return i < run.index; });
        m_lastRun = std::size_t(after - m_runs.begin()) - 1;
    }
    return m_runs[m_lastRun];
}

bool CompoundStream::read(std::int64_t offset, std::size_t count, std::uint8_t* out)
{
    if (offset < 0 || offset > m_size || std::int64_t(count) > m_size - offset)
        return false;
    if (count == 0)
        return true;
    if (m_small) {
        std::memcpy(out, m_small->data() + offset, count);
        return true;
    }
    const unsigned shift = m_file.m_sectorShift;
    if (!knowSector(std::size_t((offset + std::int64_t(count) - 1) >> shift)))
        return false;
    while (count > 0) {
        const std::size_t index = std::size_t(offset >> shift);
        const std::size_t within = std::size_t(offset) & (m_file.sectorSize() - 1);
        // The sectors of a run are read at once.
        const Run& run = runOf(index);
        const std::size_t taken = std::min(((run.index + run.count - index) << shift) - within, count);
        if (!m_file.readAt(
                m_file.sectorOffset(run.sector + std::uint32_t(index - run.index)) + std::int64_t(within), taken, out))
            return false;
        out += taken;
        offset += std::int64_t(taken);
        count -= taken;
    }
    return true;
}

CompoundFile::CompoundFile(std::unique_ptr<QFile> file)
    : m_file(std::move(file))
    , m_stop(currentStopToken())
    , m_fileSize(m_file->size())
{
}

Result<std::unique_ptr<CompoundFile>> CompoundFile::open(const QString& path)
{
    auto file = std::make_unique<QFile>();
    if (Status opened = openRegularFile(*file, path); !opened)
        return opened.error();
    std::unique_ptr<CompoundFile> compound(new CompoundFile(std::move(file)));
    if (Status read = compound->readHeader(); !read)
        return compound->stopped() ? stoppedReading() : read.error();
    return compound;
}

bool CompoundFile::readAt(std::int64_t offset, std::size_t count, std::uint8_t* out)
{
    if (m_stop.stop_requested())
        return false;
    while (count > 0) {
        const ssize_t got = ::pread(m_file->handle(), out, count, off_t(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        out += got;
        offset += got;
        count -= std::size_t(got);
    }
    return true;
}

Status CompoundFile::readHeader()
{
    static constexpr std::uint8_t kSignature[] = { 0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1 };
    std::uint8_t header[kHeaderSize];
    if (m_fileSize < std::int64_t(kHeaderSize) || !readAt(0, kHeaderSize, header)
        || std::memcmp(header, kSignature, sizeof kSignature) != 0)
        return damaged(QStringLiteral("no compound file signature"));
    const std::uint16_t majorVersion = u16At(header + 0x1A);
    m_sectorShift = u16At(header + 0x1E);
    m_miniSectorShift = u16At(header + 0x20);
    m_miniCutoff = u32At(header + 0x38);
    // The format knows two shapes. Any other is damage or a made file, which the reading was not made for:
    // sectors smaller than a directory entry, mini sectors of a byte that make a stream millions of reads.
    const bool allowed = ((majorVersion == 3 && m_sectorShift == 9) || (majorVersion == 4 && m_sectorShift == 12))
        && m_miniSectorShift == 6 && m_miniCutoff == 4096;
    if (!allowed)
        return damaged(QStringLiteral("a header the format does not allow (version %1, sectors of 2^%2 bytes, mini sectors "
                                      "of 2^%3 bytes, a mini stream cut-off of %4 bytes)")
                           .arg(majorVersion)
                           .arg(m_sectorShift)
                           .arg(m_miniSectorShift)
                           .arg(m_miniCutoff));
    const std::int64_t firstSector = sectorOffset(0);
    m_sectorCount = m_fileSize > firstSector ? std::uint32_t(std::min<std::int64_t>(
                        (m_fileSize - firstSector + std::int64_t(sectorSize()) - 1) >> m_sectorShift, 0xFFFFFFF0))
                                             : 0;
    m_allocationSectors = u32At(header + 0x2C);
    m_firstDirectorySector = u32At(header + 0x30);
    m_firstMiniTableSector = u32At(header + 0x3C);
    m_miniTableSectors = u32At(header + 0x40);
    m_nextListSector = u32At(header + 0x44);
    m_listSectorsLeft = u32At(header + 0x48);
    // Each sector of the table takes a sector of the file.
    if (m_allocationSectors == 0 || m_allocationSectors > m_sectorCount || m_miniTableSectors > m_sectorCount)
        return damaged(QStringLiteral("inconsistent sector allocation table"));
    for (std::size_t i = 0; i < std::min<std::size_t>(kHeaderListEntries, m_allocationSectors); ++i)
        m_allocationSectorList.push_back(u32At(header + 0x4C + 4 * i));
    m_loaded.assign(m_allocationSectors, 0);
    m_table.reset(new std::uint32_t[std::size_t(m_allocationSectors) * (sectorSize() / 4)]);
    m_directory.reset(new CompoundStream(*this, m_firstDirectorySector, std::int64_t(m_sectorCount) << m_sectorShift));
    std::uint8_t root[kEntrySize];
    if (!directoryEntry(0, root) || root[0x42] != kRoot)
        return damaged(QStringLiteral("no root storage"));
    m_miniStream.reset(new CompoundStream(*this, u32At(root + 0x74), u32At(root + 0x78)));
    return Status::success();
}

std::optional<std::uint32_t> CompoundFile::allocationSectorAt(std::size_t index)
{
    // Past the header's list, the list goes on in sectors of its own, each ending with the next one's number.
    const std::size_t perListSector = sectorSize() / 4 - 1;
    while (m_allocationSectorList.size() <= index && m_allocationSectorList.size() < m_allocationSectors
        && m_listSectorsLeft > 0) {
        if (m_nextListSector >= m_sectorCount)
            return std::nullopt;
        std::vector<std::uint8_t> sector(sectorSize());
        if (!readAt(sectorOffset(m_nextListSector), sector.size(), sector.data()))
            return std::nullopt;
        for (std::size_t i = 0; i < perListSector && m_allocationSectorList.size() < m_allocationSectors; ++i)
            m_allocationSectorList.push_back(u32At(sector.data() + 4 * i));
        m_nextListSector = u32At(sector.data() + 4 * perListSector);
        --m_listSectorsLeft;
    }
    if (index < m_allocationSectorList.size())
        return m_allocationSectorList[index];
    return std::nullopt;
}

bool CompoundFile::loadAllocationSector(std::size_t index)
{
    const std::size_t perSector = sectorSize() / 4;
    const std::optional<std::uint32_t> first = allocationSectorAt(index);
    // Some writers leave a sector of the table out where all the sectors it maps are free.
    const bool leftOut = first == kFreeSector;
    if (!first || (!leftOut && *first >= m_sectorCount))
        return false;
    std::size_t count = 1;
    while (!leftOut && index + count < m_allocationSectors && count < kTableSectorsPerRead && !m_loaded[index + count]
        && allocationSectorAt(index + count) == *first + count)
        ++count;
    std::uint32_t* entries = m_table.get() + index * perSector;
    if (leftOut) {
        std::fill_n(entries, perSector, kFreeSector);
    } else {
        if (!readAt(sectorOffset(*first), count * sectorSize(), reinterpret_cast<std::uint8_t*>(entries)))
            return false;
        for (std::size_t i = 0; i < count * perSector; ++i)
            entries[i] = qFromLittleEndian(entries[i]);
    }
    std::fill_n(m_loaded.begin() + std::ptrdiff_t(index), count, 1);
    return true;
}

bool CompoundFile::followChain(CompoundStream& stream, std::size_t length)
{
    // Reaching the middle of a large stream follows thousands of links: those that one sector of the table holds
    // are followed in one go.
    const unsigned entriesShift = m_sectorShift - 2;
    std::vector<CompoundStream::Run>& runs = stream.m_runs;
    std::vector<std::uint64_t>& visited = stream.m_visited;
    if (visited.empty()) {
        visited.resize((std::size_t(m_sectorCount) + 63) / 64);
        visited[runs.front().sector / 64] |= std::uint64_t(1) << (runs.front().sector % 64);
    }
    CompoundStream::Run* run = &runs.back();
    std::size_t known = run->index + run->count;
    std::uint32_t sector = run->sector + run->count - 1;
    while (known < length) {
        const std::size_t index = sector >> entriesShift;
        if (index >= m_loaded.size() || (!m_loaded[index] && !loadAllocationSector(index)))
            return false;
        const std::uint32_t* table = m_table.get();
        do {
            const std::uint32_t next = table[sector];
            // The end of the chain, a free sector and the table's own marks all end it.
            if (next >= m_sectorCount)
                return false;
            std::uint64_t& word = visited[next / 64];
            const std::uint64_t bit = std::uint64_t(1) << (next % 64);
            if (word & bit)
                return false;
            word |= bit;
            if (next == sector + 1) {
                ++run->count;
            } else {
                runs.push_back({ known, next, 1 });
                run = &runs.back();
            }
            ++known;
            sector = next;
        } while (known < length && (sector >> entriesShift) == index);
    }
    return true;
}

bool CompoundFile::directoryEntry(std::uint32_t id, std::uint8_t* out)
{
    // Entries are read a sector at a time: the root's children lie side by side.
    const std::size_t index = (std::size_t(id) * kEntrySize) >> m_sectorShift;
    if (m_directorySectorIndex != index) {
        m_directorySectorIndex.reset();
        m_directorySector.resize(sectorSize());
        if (!m_directory->read(std::int64_t(index) << m_sectorShift, sectorSize(), m_directorySector.data()))
            return false;
        m_directorySectorIndex = index;
    }
    std::memcpy(out, m_directorySector.data() + ((std::size_t(id) * kEntrySize) & (sectorSize() - 1)), kEntrySize);
    return true;
}

std::vector<StreamEntry> CompoundFile::rootStreams()
{
    std::uint8_t entry[kEntrySize];
    if (!directoryEntry(0, entry))
        return {};
    // The root's children form a tree by their left and right siblings; a damaged directory may link an entry
    // twice, or in a circle.
    std::vector<StreamEntry> streams;
    std::vector<std::uint32_t> pending { u32At(entry + 0x4C) };
    std::set<std::uint32_t> seen;
    while (!pending.empty()) {
        const std::uint32_t id = pending.back();
        pending.pop_back();
        if (id == kNoEntry || !seen.insert(id).second || !directoryEntry(id, entry))
            continue;
        if (entry[0x42] == kStream)
            streams.push_back({ entryName(entry), u32At(entry + 0x74), u32At(entry + 0x78) });
        pending.push_back(u32At(entry + 0x48));
        pending.push_back(u32At(entry + 0x44));
    }
    return streams;
}

Result<std::unique_ptr<CompoundStream>> CompoundFile::openStream(const StreamEntry& entry)
{
    // A read that failed because the work was stopped says nothing of the file.
    const auto failed = [this](const QString& why) { return stopped() ? stoppedReading() : damaged(why); };
    if (entry.size > m_fileSize)
        return damaged(QStringLiteral("the stream %1 is larger than the file").arg(entry.name));
    std::unique_ptr<CompoundStream> stream(new CompoundStream(*this, entry.start, entry.size));
    if (entry.size >= m_miniCutoff)
        return stream;
    // A small stream lies in sectors of the root's stream, chained by the mini table: read whole here.
    if (!m_miniTable) {
        std::vector<std::uint8_t> bytes(std::size_t(m_miniTableSectors) << m_sectorShift);
        CompoundStream table(*this, m_firstMiniTableSector, std::int64_t(bytes.size()));
        if (!table.read(0, bytes.size(), bytes.data()))
            return failed(QStringLiteral("the mini stream's table cannot be read"));
        m_miniTable.emplace(bytes.size() / 4);
        for (std::size_t i = 0; i < m_miniTable->size(); ++i)
            (*m_miniTable)[i] = u32At(bytes.data() + 4 * i);
    }
    const std::size_t miniSize = std::size_t(1) << m_miniSectorShift;
    std::vector<std::uint8_t> bytes(entry.size);
    std::uint32_t sector = entry.start;
    for (std::size_t at = 0; at < bytes.size();) {
        // Sectors that follow each other in the mini stream are read at once.
        std::size_t run = 1;
        std::uint32_t last = sector;
        while (at + run * miniSize < bytes.size() && last < m_miniTable->size() && (*m_miniTable)[last] == last + 1) {
            ++last;
            ++run;
        }
        const std::size_t taken = std::min(run * miniSize, bytes.size() - at);
        if (!m_miniStream->read(std::int64_t(sector) << m_miniSectorShift, taken, bytes.data() + at))
            return failed(QStringLiteral("the stream %1 runs past the mini stream").arg(entry.name));
        at += taken;
        if (at < bytes.size()) {
            if (last >= m_miniTable->size())
                return damaged(QStringLiteral("the stream %1 runs past the mini stream's table").arg(entry.name));
            sector = (*m_miniTable)[last];
        }
    }
    stream->m_small = std::move(bytes);
    return stream;
}

} // namespace zev::cfb
