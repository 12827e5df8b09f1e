#pragma once

#include "common/result.h"
#include "extract/readers/xls/little_endian.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace zev::cfb {
class CompoundFile;
class CompoundStream;
} // namespace zev::cfb

namespace zev::biff {

// The record types the workbook reader looks at (BIFF8, and BIFF5 where it has them).
enum RecordType : std::uint16_t {
    kFormula = 0x0006,
    // The FORMULA records of BIFF3 and BIFF4, which some writers (an export of Apple Numbers among them) put
    // in a BIFF8 workbook: their result lies where a FORMULA record's does.
    kFormula3 = 0x0206,
    kFormula4 = 0x0406,
    kEof = 0x000A,
    kDateMode = 0x0022,
    kFilePass = 0x002F,
    kContinue = 0x003C,
    kCodePage = 0x0042,
    kBoundSheet = 0x0085,
    kMulRk = 0x00BD,
    kSst = 0x00FC,
    kLabelSst = 0x00FD,
    kRString = 0x00D6,
    kXf = 0x00E0,
    kNumber = 0x0203,
    kLabel = 0x0204,
    kBoolErr = 0x0205,
    kString = 0x0207,
    kRk = 0x027E,
    kFormat = 0x041E,
    kBof = 0x0809,
};

using zev::u16At;
using zev::u32At;

double f64At(const std::uint8_t* p);
// The failure of a workbook's reading that was stopped (a Timeout, common/current_stop.h).
Error readingStopped();
// An RK number: a double's upper 30 bits or a 30-bit integer, either possibly divided by 100.
double rkValue(std::uint32_t rk);

class RecordDecryptor;

// One record: its type and body. The body stays valid until the stream reads again.
struct Record {
    std::uint16_t type = 0;
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    std::int64_t offset = 0; // of the body in the stream
};

// The workbook stream of an OLE2 compound file, read one record at a time; only what is asked for is read
// from the file. One reading at a time: not shared between threads.
class RecordStream {
public:
    // Opens `path` as a compound file and its "Workbook" stream (the older files' "Book" when there is none);
    // a Timeout where the work was stopped.
    static Result<std::unique_ptr<RecordStream>> open(const QString& path);
    ~RecordStream();
    RecordStream(const RecordStream&) = delete;
    RecordStream& operator=(const RecordStream&) = delete;

    // The next record; false at the end of the stream or where a record runs past it (then damaged() says so).
    bool next(Record& record);
    // The type of the record next() gives next, without reading its body.
    std::optional<std::uint16_t> peekType();
    // Goes on at `offset` from the start of the stream; false when the stream has no such place.
    bool seek(std::int64_t offset);
    // The record whose header is at `offset`, read aside: where next() goes on is unchanged. Its body stays
    // valid until recordAt() is called again.
    bool recordAt(std::int64_t offset, Record& record);
    bool damaged() const { return m_damaged; }
    // Whether the work that opened the stream was stopped (common/current_stop.h): from then on next() gives
    // no record and every read fails, so that a reading given up on ends.
    bool stopped() const;
    // From the next record on, the bodies of encrypted records are given decrypted.
    void setDecryptor(std::unique_ptr<RecordDecryptor> decryptor);

private:
    RecordStream(std::unique_ptr<cfb::CompoundFile> file, std::unique_ptr<cfb::CompoundStream> stream);
    bool readHeader(std::uint16_t* type, std::uint16_t* size);
    // Makes at least `count` bytes from the current place available in the buffer; false where the stream
    // ends first.
    bool fill(std::size_t count);

    std::unique_ptr<cfb::CompoundFile> m_file;
    std::unique_ptr<cfb::CompoundStream> m_stream;
    // The stream is read in chunks: a read of the container per record costs a read of the file.
    std::vector<std::uint8_t> m_buffer;
    std::int64_t m_bufferOffset = 0; // the stream offset of m_buffer[0]
    std::size_t m_position = 0;      // the current place in m_buffer
    std::size_t m_end = 0;           // the bytes of m_buffer that hold the stream
    std::optional<std::pair<std::uint16_t, std::uint16_t>> m_peeked; // a header read ahead: type, size
    bool m_damaged = false;
    std::unique_ptr<RecordDecryptor> m_decryptor;
    // The decrypted body of the last record: the buffer keeps the bytes as the file holds them, so that a
    // record read again after a seek is decrypted once.
    std::vector<std::uint8_t> m_plain;
    std::vector<std::uint8_t> m_aside; // the body of the last record read by recordAt()
};

// A record's body with the CONTINUE records that carry on after it (the string table, a formula's text), read
// as one: where a string's characters go on in the next piece, that piece starts with a new option byte.
class ContinuedBody {
public:
    explicit ContinuedBody(const Record& first);
    // Takes the CONTINUE records that follow in `stream`.
    void takeContinues(RecordStream& stream);
    // Takes the CONTINUE records after the first one only as reading reaches them, read aside from `stream`
    // (which must outlive this body): a long string table is read only as far as the strings wanted.
    void takeContinuesWhenReached(RecordStream& stream);

    bool readU8(std::uint8_t* value);
    bool readU16(std::uint16_t* value);
    bool readU32(std::uint32_t* value);
    bool skip(std::size_t count);
    // A string with a 2-byte length (a 1-byte length for `shortLength`), its option byte, its formatting runs
    // and phonetic data (skipped), its characters 8-bit (Latin-1) or UTF-16 per piece. A null `text` skips
    // the string.
    bool readString(QString* text, bool shortLength = false);
    // A string of Excel 5 and 95: a 2-byte length (1-byte for `shortLength`) and the bytes in the workbook's
    // code page.
    bool readByteString(QByteArray* bytes, bool shortLength = false);

    // The reading place, counted in the bytes of all pieces one after another.
    std::size_t place() const { return m_position; }
    void setPlace(std::size_t place);

private:
    bool readBytes(std::uint8_t* out, std::size_t count);
    std::size_t pieceEnd(std::size_t piece) const;
    void append(const Record& record);
    // Whether a piece follows the current one, taken from the stream when reading reaches it.
    bool hasNextPiece();

    std::vector<std::uint8_t> m_bytes;
    std::vector<std::size_t> m_pieceStarts; // in m_bytes
    std::size_t m_piece = 0;    // the piece the last byte read came from
    std::size_t m_position = 0; // in m_bytes
    RecordStream* m_source = nullptr; // where pieces not yet taken are read, when they are taken as reached
    std::int64_t m_nextHeader = 0;    // the stream offset of the next piece's header
    bool m_sourceEnded = false;
};

} // namespace zev::biff
