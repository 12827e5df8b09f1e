/*
 * Cuts the workbook stream of a compound file into records and joins a record with its
 * continuations into one readable body. open() picks the stream, fill() slides a window of raw
 * bytes over it, and next() hands out pointers into that window or into a decrypted copy. Because
 * a later read may shift or overwrite those bytes, a record has to be used or copied before the
 * stream is asked for more. ContinuedBody makes such a copy and gathers its further pieces either
 * at once through next(), or one by one through recordAt(), which leaves the stream's own place
 * alone.
 */
#include "extract/readers/xls/biff_stream.h"

#include "common/current_stop.h"
#include "extract/readers/xls/biff_decryption.h"
#include "extract/readers/xls/compound_file.h"

#include <algorithm>
#include <cstring>

namespace zev::biff {

// Needs eight readable bytes at `p`. The low word comes first, and the joined bits are copied into
// the double, since a pointer cast would break the aliasing rules.
double f64At(const std::uint8_t* p)
{
    const std::uint64_t bits = std::uint64_t(u32At(p)) | (std::uint64_t(u32At(p + 4)) << 32);
    double value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Bit 1 picks the integer form and bit 0 the division by 100: 0x134B has both set, so 1234 becomes
// 12.34, while 0x3FF00000 has neither and gives 1.0.
double rkValue(std::uint32_t rk)
{
    double value = 0;
    if (rk & 0x02) {
        // Shifted as a signed number so that the sign survives: 0xFFFFFFFE gives -1.
        value = double(std::int32_t(rk) >> 2);
    } else {
        // The two flag bits are cleared first, or they would become part of the double's mantissa.
        const std::uint64_t bits = std::uint64_t(rk & 0xFFFFFFFCu) << 32;
        std::memcpy(&value, &bits, sizeof value);
    }
    return (rk & 0x01) ? value / 100.0 : value;
}

Error readingStopped()
{
    return stoppedForCaller(QStringLiteral(".xls 工作簿的读取"));
}

namespace {

// Failures to open share this kind, except a stop, which keeps its own so that callers can tell it
// from a bad file.
Error unreadable(const QString& why)
{
    return Error(QStringLiteral("XLRDError"), QStringLiteral("cannot read the .xls workbook: ") + why);
}

} // namespace

Result<std::unique_ptr<RecordStream>> RecordStream::open(const QString& path)
{
    auto opened = cfb::CompoundFile::open(path);
    if (!opened && opened.error().kind() == QLatin1String("Timeout"))
        return opened.error();
    if (!opened)
        return unreadable(opened.error().kind() == QLatin1String("ValueError")
                ? QStringLiteral("not a compound file (") + opened.error().text() + QLatin1Char(')')
                : opened.error().text());
    std::unique_ptr<cfb::CompoundFile> file = std::move(opened).value();
    // Writers differ in the case of the stream's name.
    const std::vector<cfb::StreamEntry> streams = file->rootStreams();
    // The names form the outer loop, so "Book" is tried when no entry at all matches "Workbook".
    // The first match decides: if it cannot be opened, no other entry is tried.
    for (const char* wanted : { "Workbook", "Book" }) {
        for (const cfb::StreamEntry& entry : streams) {
            if (entry.name.compare(QLatin1String(wanted), Qt::CaseInsensitive) != 0)
                continue;
            auto stream = file->openStream(entry);
            if (!stream && stream.error().kind() == QLatin1String("Timeout"))
                return stream.error();
            if (!stream)
                return unreadable(stream.error().text());
            // The stream holds a reference to the compound file, so both go into the reader
            // together. Moving the pointer does not move the file itself, and the reference stays
            // good.
            return std::unique_ptr<RecordStream>(new RecordStream(std::move(file), std::move(stream).value()));
        }
    }
    // A stop can leave the list of streams empty or short, so it is ruled out before the file is
    // blamed.
    if (file->stopped())
        return readingStopped();
    return unreadable(QStringLiteral("the compound file holds no workbook stream"));
}

RecordStream::RecordStream(std::unique_ptr<cfb::CompoundFile> file, std::unique_ptr<cfb::CompoundStream> stream)
    : m_file(std::move(file))
    , m_stream(std::move(stream))
{
}

// Defined here, where the types behind the unique_ptr members are complete; the header just
// declares them.
RecordStream::~RecordStream() = default;

bool RecordStream::stopped() const
{
    return m_file->stopped();
}

// May move or reallocate the buffer, which invalidates record bodies that point into it.
bool RecordStream::fill(std::size_t count)
{
    if (m_end - m_position >= count)
        return true;
    // The unread bytes move to the front; the next chunk goes after them.
    if (m_position > 0) {
        if (m_end > m_position)
            std::memmove(m_buffer.data(), m_buffer.data() + m_position, m_end - m_position);
        m_bufferOffset += std::int64_t(m_position);
        m_end -= m_position;
        m_position = 0;
    }
    constexpr std::size_t kChunk = 32 * 1024;
    const std::int64_t readTo = m_bufferOffset + std::int64_t(m_end);
    // At least a chunk is asked for, more for a long body, but no more than the stream still
    // holds. With 100 bytes unread and 5,000 needed, up to 32,768 are read after those 100. `count
    // - m_end` cannot wrap: fewer than `count` bytes are left here.
    const std::size_t wanted
        = std::size_t(std::min<std::int64_t>(std::int64_t(std::max(kChunk, count - m_end)), m_stream->size() - readTo));
    if (m_buffer.size() < m_end + wanted)
        m_buffer.resize(m_end + wanted);
    if (wanted > 0 && !m_stream->read(readTo, wanted, m_buffer.data() + m_end))
        return false;
    // Advanced after a successful read, so that a failed one leaves the window describing the
    // bytes it really holds.
    m_end += wanted;
    return m_end >= count;
}

// Leaves the place just past the header, whether it was read now or by an earlier peekType().
bool RecordStream::readHeader(std::uint16_t* type, std::uint16_t* size)
{
    if (m_peeked) {
        *type = m_peeked->first;
        *size = m_peeked->second;
        m_peeked.reset();
        return true;
    }
    // Writers pad the stream's last sector: a few bytes that hold no record end it as well.
    if (!fill(4))
        return false;
    *type = u16At(m_buffer.data() + m_position);
    *size = u16At(m_buffer.data() + m_position + 2);
    m_position += 4;
    return true;
}

bool RecordStream::next(Record& record)
{
    std::uint16_t type = 0;
    std::uint16_t size = 0;
    // Most records lie in the chunk read already: the stop is looked at for each.
    if (m_damaged || stopped() || !readHeader(&type, &size))
        return false;
    if (!fill(size)) {
        // Stays set, and ends every later next(), until seek() clears it.
        m_damaged = true;
        return false;
    }
    record = { type, m_buffer.data() + m_position, size, m_bufferOffset + std::int64_t(m_position) };
    m_position += size;
    if (m_decryptor && size > 0 && recordBodyEncrypted(type)) {
        m_plain.assign(record.data, record.data + size);
        // A sheet entry's first field, the place of its sheet in the stream, is stored as it is.
        const std::size_t clear = type == kBoundSheet ? std::min<std::size_t>(4, size) : 0;
        // The decryptor is told where the bytes lie in the stream, so the offset has to move on
        // with the bytes left clear: a sheet entry of 10 bytes has 6 decrypted, from its offset
        // plus 4.
        m_decryptor->decrypt(m_plain.data() + clear, size - clear, record.offset + std::int64_t(clear));
        record.data = m_plain.data();
    }
    return true;
}

// A header already peeked at does not matter: its body is read and decrypted later, in next().
void RecordStream::setDecryptor(std::unique_ptr<RecordDecryptor> decryptor)
{
    m_decryptor = std::move(decryptor);
}

bool RecordStream::recordAt(std::int64_t offset, Record& record)
{
    if (offset < 0 || offset + 4 > m_stream->size())
        return false;
    const std::int64_t buffered = m_bufferOffset + std::int64_t(m_end);
    // Copies from the window when the whole range lies in it, and otherwise reads the stream
    // directly without touching the window. Either way the bytes come as the file holds them,
    // still encrypted.
    const auto readAside = [&](std::int64_t at, std::size_t count, std::uint8_t* out) {
        if (at < m_bufferOffset || at + std::int64_t(count) > buffered)
            return m_stream->read(at, count, out);
        if (count > 0)
            std::memcpy(out, m_buffer.data() + (at - m_bufferOffset), count);
        return true;
    };
    std::uint8_t header[4];
    if (!readAside(offset, 4, header))
        return false;
    const std::uint16_t bodySize = u16At(header + 2);
    m_aside.resize(bodySize);
    if (!readAside(offset + 4, bodySize, m_aside.data()))
        return false;
    record = { u16At(header), m_aside.data(), bodySize, offset + 4 };
    if (m_decryptor && bodySize > 0 && recordBodyEncrypted(record.type))
        m_decryptor->decrypt(m_aside.data(), bodySize, record.offset);
    return true;
}

std::optional<std::uint16_t> RecordStream::peekType()
{
    if (!m_peeked) {
        std::uint16_t type = 0;
        std::uint16_t size = 0;
        if (m_damaged || !readHeader(&type, &size))
            return std::nullopt;
        m_peeked = { type, size };
    }
    return m_peeked->first;
}

bool RecordStream::seek(std::int64_t offset)
{
    // A header read ahead belongs to the old place and would otherwise be given as the first
    // record at the new one.
    m_peeked.reset();
    m_damaged = false;
    // The end of the window counts as inside: nothing is unread there, and the next fill() goes on
    // from it.
    if (offset >= m_bufferOffset && offset <= m_bufferOffset + std::int64_t(m_end)) {
        m_position = std::size_t(offset - m_bufferOffset);
        return true;
    }
    if (offset < 0 || offset > m_stream->size())
        return false;
    // Nothing is read yet; the emptied window makes the next fill() start at `offset`.
    m_bufferOffset = offset;
    m_position = 0;
    m_end = 0;
    return true;
}

// The body is copied because looking for the next record may shift the buffer it points into. The
// next header follows the body directly: a body of 20 bytes at offset 100 puts it at 120.
ContinuedBody::ContinuedBody(const Record& first)
    : m_bytes(first.data, first.data + first.size)
    , m_pieceStarts { 0 }
{
    m_nextHeader = first.offset + std::int64_t(first.size);
}

void ContinuedBody::append(const Record& record)
{
    m_pieceStarts.push_back(m_bytes.size());
    m_bytes.insert(m_bytes.end(), record.data, record.data + record.size);
    m_nextHeader = record.offset + std::int64_t(record.size);
}

void ContinuedBody::takeContinues(RecordStream& stream)
{
    Record record;
    while (stream.peekType() == kContinue && stream.next(record))
        append(record);
}

// Has to be called before reading runs off the end, since that marks the source as ended for good.
// The stream's next() will still come across the same CONTINUE records.
void ContinuedBody::takeContinuesWhenReached(RecordStream& stream)
{
    m_source = &stream;
}

// May append to m_bytes and so reallocate it: pointers into it do not outlast this call. The first
// failure, or a record of another type, is remembered and not tried again.
bool ContinuedBody::hasNextPiece()
{
    if (m_piece + 1 < m_pieceStarts.size())
        return true;
    Record record;
    if (!m_source || m_sourceEnded || !m_source->recordAt(m_nextHeader, record) || record.type != kContinue) {
        m_sourceEnded = true;
        return false;
    }
    append(record);
    return true;
}

std::size_t ContinuedBody::pieceEnd(std::size_t piece) const
{
    return piece + 1 < m_pieceStarts.size() ? m_pieceStarts[piece + 1] : m_bytes.size();
}

// Crosses pieces with no option byte between them and passes over empty ones: a 4-byte number with
// 3 bytes left takes its last from the next piece. On failure, the bytes taken so far stay
// consumed. A null `out` just moves the place.
bool ContinuedBody::readBytes(std::uint8_t* out, std::size_t count)
{
    while (count > 0) {
        if (m_position >= pieceEnd(m_piece)) {
            if (!hasNextPiece())
                return false;
            ++m_piece;
            continue;
        }
        const std::size_t taken = std::min(count, pieceEnd(m_piece) - m_position);
        if (out) {
            std::memcpy(out, m_bytes.data() + m_position, taken);
            out += taken;
        }
        m_position += taken;
        count -= taken;
    }
    return true;
}

bool ContinuedBody::readU8(std::uint8_t* value)
{
    return readBytes(value, 1);
}

bool ContinuedBody::readU16(std::uint16_t* value)
{
    std::uint8_t bytes[2];
    if (!readBytes(bytes, 2))
        return false;
    *value = u16At(bytes);
    return true;
}

bool ContinuedBody::readU32(std::uint32_t* value)
{
    std::uint8_t bytes[4];
    if (!readBytes(bytes, 4))
        return false;
    *value = u32At(bytes);
    return true;
}

bool ContinuedBody::skip(std::size_t count)
{
    return readBytes(nullptr, count);
}

namespace {

bool readLength(ContinuedBody& body, bool shortLength, std::uint16_t* length)
{
    if (!shortLength)
        return body.readU16(length);
    std::uint8_t shortValue = 0;
    if (!body.readU8(&shortValue))
        return false;
    *length = shortValue;
    return true;
}

} // namespace

bool ContinuedBody::readString(QString* text, bool shortLength)
{
    std::uint16_t length = 0;
    std::uint8_t options = 0;
    if (!readLength(*this, shortLength, &length) || !readU8(&options))
        return false;
    // Both counts come before the characters, while the data they measure comes after them.
    std::uint16_t runs = 0;
    std::uint32_t phonetic = 0;
    if ((options & 0x08) && !readU16(&runs))
        return false;
    if ((options & 0x04) && !readU32(&phonetic))
        return false;
    if (text) {
        text->clear();
        text->reserve(length);
    }
    std::size_t left = length;
    bool wide = options & 0x01;
    while (left > 0) {
        const std::size_t width = wide ? 2 : 1;
        const std::size_t end = pieceEnd(m_piece);
        // Counts whole characters, not bytes. A 10-character string, 16-bit with 8 bytes left,
        // takes 4 here; if the next piece then says 8-bit, the other 6 take one byte each.
        const std::size_t available = std::min(left, (end - std::min(m_position, end)) / width);
        if (text) {
            const std::uint8_t* at = m_bytes.data() + m_position;
            for (std::size_t i = 0; i < available; ++i)
                text->append(wide ? QChar(char16_t(u16At(at + 2 * i))) : QChar(char16_t(at[i])));
        }
        m_position += available * width;
        left -= available;
        if (left == 0)
            break;
        // The characters go on in the next piece, whose first byte says how wide they are there.
        if (!hasNextPiece())
            return false;
        ++m_piece;
        // An empty piece has no option byte to read, so the string ends as broken here.
        if (m_pieceStarts[m_piece] >= pieceEnd(m_piece))
            return false;
        m_position = m_pieceStarts[m_piece];
        wide = m_bytes[m_position] & 0x01;
        ++m_position;
    }
    // Four bytes a run, then the phonetic data: 2 runs and 10 phonetic bytes skip 18. These cross
    // pieces without an option byte, hence skip() and not the loop above.
    return skip(std::size_t(runs) * 4 + phonetic);
}

bool ContinuedBody::readByteString(QByteArray* bytes, bool shortLength)
{
    std::uint16_t length = 0;
    if (!readLength(*this, shortLength, &length))
        return false;
    // Sized before the read, so after a failure the array has its full length but not its full
    // content.
    bytes->resize(length);
    return readBytes(reinterpret_cast<std::uint8_t*>(bytes->data()), length);
}

// Meant for places between strings, as place() gives them; one past the pieces taken so far is cut
// to their end. With pieces starting at 0, 100 and 250, place 99 falls in piece 0 and place 100 in
// piece 1.
void ContinuedBody::setPlace(std::size_t place)
{
    m_position = std::min(place, m_bytes.size());
    const auto after = std::upper_bound(m_pieceStarts.begin(), m_pieceStarts.end(), m_position);
    m_piece = std::size_t(std::max<std::ptrdiff_t>(0, (after - m_pieceStarts.begin()) - 1));
}

} // namespace zev::biff
