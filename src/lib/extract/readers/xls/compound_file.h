#pragma once

#include "common/result.h"

#include <QFile>
#include <QString>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

namespace zev::cfb {

// A stream the root storage of a compound file holds.
struct StreamEntry {
    QString name;
    std::uint32_t start = 0; // its first sector (of the mini stream for a small stream)
    std::uint32_t size = 0;
};

class CompoundFile;

// One stream of a compound file, read at any place. Only the part of the file's sector chain that leads to the
// places read is followed, so that reading the start of a large stream costs what reading a small one does.
// Not shared between threads; the file it came from must outlive it.
class CompoundStream {
public:
    std::int64_t size() const { return m_size; }
    // `count` bytes from `offset`; false where the stream or its chain of sectors ends first.
    bool read(std::int64_t offset, std::size_t count, std::uint8_t* out);

private:
    friend class CompoundFile;
    // Sectors of the stream that lie one after another in the file.
    struct Run {
        std::size_t index; // of the first in the stream
        std::uint32_t sector; // of the first in the file
        std::uint32_t count;
    };
    CompoundStream(CompoundFile& file, std::uint32_t start, std::int64_t size);
    // Follows the chain until the stream's sector `index` is known; false where it ends first.
    bool knowSector(std::size_t index);
    const Run& runOf(std::size_t index);

    CompoundFile& m_file;
    std::int64_t m_size;
    std::vector<Run> m_runs; // the chain as far as followed
    std::vector<std::uint64_t> m_visited; // a bit per sector of the file: a chain that comes back runs in a circle
    std::size_t m_lastRun = 0;
    bool m_chainEnded = false;
    std::optional<std::vector<std::uint8_t>> m_small; // a stream of the mini stream, read whole when opened
};

// An OLE2 compound file (the container of .xls, .doc and .ppt), read only as far as its streams are read: the
// sector allocation table is read a piece at a time, as the chains of the streams read reach it. Only the
// header the format allows opens: version 3 with sectors of 512 bytes or version 4 with sectors of 4,096, mini
// sectors of 64 bytes and a mini stream cut-off of 4,096 bytes. A stop request on the stop token current at
// open() (an abandoned call's, common/current_stop.h) fails every read after it, so that work given up on
// ends at its next read. Not shared between threads.
class CompoundFile {
public:
    // The open file; the error of opening it (of errno's kind), a ValueError that says why it is no compound
    // file or a damaged one (a header of another shape among them), or a Timeout where the work was stopped.
    static Result<std::unique_ptr<CompoundFile>> open(const QString& path);
    CompoundFile(const CompoundFile&) = delete;
    CompoundFile& operator=(const CompoundFile&) = delete;

    // The streams directly in the root storage (not those of the storages in it), in no particular order; empty
    // for a directory that cannot be read.
    std::vector<StreamEntry> rootStreams();
    // The stream `entry`; an error where a small stream's sectors cannot be read (a Timeout where the work was
    // stopped).
    Result<std::unique_ptr<CompoundStream>> openStream(const StreamEntry& entry);
    // Whether the work that opened the file was stopped: reads fail from then on.
    bool stopped() const { return m_stop.stop_requested(); }

private:
    friend class CompoundStream;
    explicit CompoundFile(std::unique_ptr<QFile> file);
    Status readHeader();
    bool readAt(std::int64_t offset, std::size_t count, std::uint8_t* out);
    // Adds to the runs of `stream` the sectors that follow the last one until they hold `length` sectors; false
    // where the chain ends first, comes back to a sector it passed or the table is damaged.
    bool followChain(CompoundStream& stream, std::size_t length);
    bool loadAllocationSector(std::size_t index);
    std::optional<std::uint32_t> allocationSectorAt(std::size_t index);
    bool directoryEntry(std::uint32_t id, std::uint8_t* out);
    std::size_t sectorSize() const { return std::size_t(1) << m_sectorShift; }
    // The header fills the first sector.
    std::int64_t sectorOffset(std::uint32_t sector) const { return (std::int64_t(sector) + 1) << m_sectorShift; }

    std::unique_ptr<QFile> m_file;
    std::stop_token m_stop; // of the work that opened the file
    std::int64_t m_fileSize = 0;
    unsigned m_sectorShift = 9;
    unsigned m_miniSectorShift = 6;
    std::uint32_t m_miniCutoff = 4096;
    std::uint32_t m_sectorCount = 0; // sectors the file has room for
    std::uint32_t m_firstDirectorySector = 0;
    std::uint32_t m_firstMiniTableSector = 0;
    std::uint32_t m_miniTableSectors = 0;
    std::uint32_t m_allocationSectors = 0; // sectors of the allocation table, as the header counts them
    std::uint32_t m_nextListSector = 0; // the next sector of the list of allocation sectors not read yet
    std::uint32_t m_listSectorsLeft = 0;
    std::vector<std::uint32_t> m_allocationSectorList; // where each sector of the table is, as far as read
    // The allocation table, filled only where loaded (a large file's table is not written whole, not even once).
    std::unique_ptr<std::uint32_t[]> m_table;
    std::vector<std::uint8_t> m_loaded; // whether each sector of the table is in m_table
    std::unique_ptr<CompoundStream> m_directory;
    std::vector<std::uint8_t> m_directorySector; // the sector of the directory read last
    std::optional<std::size_t> m_directorySectorIndex;
    std::unique_ptr<CompoundStream> m_miniStream; // the root's stream, which holds the small streams
    std::optional<std::vector<std::uint32_t>> m_miniTable;
};

} // namespace zev::cfb
