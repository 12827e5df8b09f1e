#include "support/xls_fixture.h"

#include "support/encoded_text.h"
#include "support/xls_encryption.h"

#include <QStringList>
#include <QtEndian>

#include <cstring>

namespace zev::test {

namespace {

QByteArray u16(std::uint32_t value)
{
    QByteArray bytes(2, '\0');
    qToLittleEndian<quint16>(quint16(value), bytes.data());
    return bytes;
}

QByteArray u32(std::uint32_t value)
{
    QByteArray bytes(4, '\0');
    qToLittleEndian<quint32>(value, bytes.data());
    return bytes;
}

QByteArray f64(double value)
{
    quint64 bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    QByteArray bytes(8, '\0');
    qToLittleEndian<quint64>(bits, bytes.data());
    return bytes;
}

bool latin1(QChar c)
{
    return c.unicode() <= 0xFF;
}

QByteArray characters(const QString& text, bool wide)
{
    QByteArray bytes;
    for (QChar c : text)
        bytes += wide ? u16(c.unicode()) : QByteArray(1, char(c.unicode()));
    return bytes;
}

// A string with a 2-byte length in one piece (cell texts, number formats): 8-bit when every character fits.
QByteArray unicodeString(const QString& text)
{
    const bool wide = !std::all_of(text.begin(), text.end(), latin1);
    return u16(std::uint32_t(text.size())) + QByteArray(1, wide ? 1 : 0) + characters(text, wide);
}

// The pieces of a record that goes on in CONTINUE records, as Excel splits them: a string's header stays
// whole, and where its characters go on in the next piece, that piece starts with an option byte; each piece
// of characters is 8-bit where its characters allow it.
class Pieces {
public:
    explicit Pieces(int limit) : m_limit(limit) { }

    void bytes(const QByteArray& bytes)
    {
        if (m_pieces.back().size() + bytes.size() > m_limit && !m_pieces.back().isEmpty())
            m_pieces.emplace_back();
        m_pieces.back() += bytes;
    }

    void string(const QString& text)
    {
        qsizetype at = 0;
        bool first = true;
        do {
            if (!first)
                m_pieces.emplace_back(); // the characters go on in the next piece
            else if (m_pieces.back().size() + 3 > m_limit && !m_pieces.back().isEmpty())
                m_pieces.emplace_back(); // the header does not fit
            const qsizetype room = std::max<qsizetype>(0, m_limit - m_pieces.back().size() - (first ? 3 : 1));
            const qsizetype left = text.size() - at;
            const QString narrowPart = text.mid(at, std::min(room, left));
            const bool wide = !std::all_of(narrowPart.begin(), narrowPart.end(), latin1);
            const qsizetype taken = wide ? std::min(room / 2, left) : narrowPart.size();
            const QByteArray flags(1, wide ? 1 : 0);
            m_pieces.back() += (first ? u16(std::uint32_t(text.size())) + flags : flags) + characters(text.mid(at, taken), wide);
            at += taken;
            first = false;
        } while (at < text.size());
    }

    std::vector<QByteArray> m_pieces { QByteArray() };

private:
    int m_limit;
};

} // namespace

XlsWriter::XlsWriter()
{
    m_cellFormats.push_back(0);
}

int XlsWriter::addNumberFormat(const QString& code)
{
    const int id = 164 + int(m_numberFormats.size());
    m_numberFormats.emplace_back(id, code);
    return id;
}

int XlsWriter::addCellFormat(int numberFormat)
{
    m_cellFormats.push_back(numberFormat);
    return int(m_cellFormats.size()) - 1;
}

void XlsWriter::addSheet(const QString& name, std::uint8_t kind)
{
    m_sheets.push_back({ name, kind, {} });
}

QByteArray XlsWriter::record(std::uint16_t type, const QByteArray& body)
{
    return u16(type) + u16(std::uint32_t(body.size())) + body;
}

void XlsWriter::grow(int row, int lastColumn)
{
    m_sheets.back().rows = std::max(m_sheets.back().rows, row + 1);
    m_sheets.back().columns = std::max(m_sheets.back().columns, lastColumn + 1);
}

QByteArray XlsWriter::cellHead(int row, int column, int cellFormat)
{
    grow(row, column);
    return u16(std::uint32_t(row)) + u16(std::uint32_t(column)) + u16(std::uint32_t(cellFormat));
}

void XlsWriter::text(int row, int column, const QString& text)
{
    if (biff5())
        return label(row, column, text); // no shared strings before Excel 97
    m_sharedStrings << text;
    sheetRecord(0x00FD, cellHead(row, column, 0) + u32(std::uint32_t(m_sharedStrings.size() - 1)));
}

void XlsWriter::sharedText(int row, int column, int index)
{
    sheetRecord(0x00FD, cellHead(row, column, 0) + u32(std::uint32_t(index)));
}

QByteArray XlsWriter::byteString(const QString& text, int lengthBytes) const
{
    const QByteArray bytes = encodeText(text, m_encoding);
    return (lengthBytes == 1 ? QByteArray(1, char(bytes.size())) : u16(std::uint32_t(bytes.size()))) + bytes;
}

void XlsWriter::label(int row, int column, const QString& text)
{
    sheetRecord(0x0204, cellHead(row, column, 0) + (biff5() ? byteString(text, 2) : unicodeString(text)));
}

void XlsWriter::number(int row, int column, double value, int cellFormat)
{
    sheetRecord(0x0203, cellHead(row, column, cellFormat) + f64(value));
}

void XlsWriter::rk(int row, int column, std::uint32_t rk, int cellFormat)
{
    sheetRecord(0x027E, cellHead(row, column, cellFormat) + u32(rk));
}

void XlsWriter::mulRk(int row, int column, const std::vector<std::uint32_t>& rks, int cellFormat)
{
    grow(row, column + int(rks.size()) - 1);
    QByteArray body = u16(std::uint32_t(row)) + u16(std::uint32_t(column));
    for (std::uint32_t rk : rks)
        body += u16(std::uint32_t(cellFormat)) + u32(rk);
    sheetRecord(0x00BD, body + u16(std::uint32_t(column) + std::uint32_t(rks.size()) - 1));
}

void XlsWriter::boolean(int row, int column, bool value)
{
    sheetRecord(0x0205, cellHead(row, column, 0) + QByteArray(1, value ? 1 : 0) + QByteArray(1, 0));
}

void XlsWriter::error(int row, int column, std::uint8_t code)
{
    sheetRecord(0x0205, cellHead(row, column, 0) + QByteArray(1, char(code)) + QByteArray(1, 1));
}

void XlsWriter::formula(int row, int column, const QByteArray& result, int cellFormat)
{
    // Options, a reserved word and the formula itself: the integer 1 (what it computes is the test's matter).
    const QByteArray tokens = QByteArray::fromHex("1e0100");
    sheetRecord(m_formulaType, cellHead(row, column, cellFormat) + result + u16(0) + u32(0) + u16(std::uint32_t(tokens.size())) + tokens);
}

void XlsWriter::formulaNumber(int row, int column, double value, int cellFormat)
{
    formula(row, column, formulaNumberResult(value), cellFormat);
}

void XlsWriter::formulaText(int row, int column, const QString& text)
{
    formula(row, column, QByteArray::fromHex("000000000000ffff"), 0);
    m_sheets.back().records += biff5() ? record(0x0207, byteString(text, 2)) : continued(0x0207, {}, { text });
}

void XlsWriter::formulaBoolean(int row, int column, bool value)
{
    formula(row, column, QByteArray::fromHex(value ? "010001000000ffff" : "010000000000ffff"), 0);
}

void XlsWriter::formulaError(int row, int column, std::uint8_t code)
{
    formula(row, column, formulaErrorResult(code), 0);
}

void XlsWriter::formulaEmptyText(int row, int column)
{
    formula(row, column, QByteArray::fromHex("030000000000ffff"), 0);
}

QByteArray XlsWriter::continued(std::uint16_t type, const QByteArray& head, const QStringList& strings) const
{
    Pieces pieces(m_pieceLimit);
    pieces.bytes(head);
    for (const QString& text : strings)
        pieces.string(text);
    QByteArray bytes;
    for (size_t i = 0; i < pieces.m_pieces.size(); ++i)
        bytes += record(i == 0 ? type : 0x003C, pieces.m_pieces[i]);
    return bytes;
}

QByteArray XlsWriter::stream() const
{
    // Excel 95 (BIFF5) has a shorter start record, 8-bit texts in the workbook's code page and no string table.
    const auto bof = [&](std::uint16_t kind) {
        return record(0x0809, u16(m_version) + u16(kind) + u16(0x0DBB) + u16(0x07CC) + (biff5() ? QByteArray() : u32(0) + u32(0x0206)));
    };
    QByteArray head = bof(0x0005);
    if (m_encryption != Encryption::None)
        head += record(0x002F, xlsFilePassBody(m_encryption, m_password));
    for (const QByteArray& extra : m_extraGlobals)
        head += extra;
    head += record(0x0042, u16(biff5() ? m_codePage : 1200));
    head += record(0x0022, u16(m_date1904 ? 1 : 0));
    for (const auto& [id, code] : m_numberFormats)
        head += record(0x041E, u16(std::uint32_t(id)) + (biff5() ? byteString(code, 1) : unicodeString(code)));
    for (int format : m_cellFormats)
        head += record(0x00E0, u16(0) + u16(std::uint32_t(format)) + QByteArray(biff5() ? 12 : 16, '\0'));
    const QByteArray sst = biff5()
        ? QByteArray()
        : continued(0x00FC, u32(std::uint32_t(m_sharedStrings.size())) + u32(std::uint32_t(m_sharedStrings.size())), m_sharedStrings);
    // The sheet entries say where each sheet starts: after all of the global records.
    std::vector<QByteArray> entries;
    qsizetype entriesSize = 0;
    for (const SheetData& sheet : m_sheets) {
        const bool wide = !std::all_of(sheet.name.begin(), sheet.name.end(), latin1);
        entries.push_back(biff5() ? byteString(sheet.name, 1) : QByteArray(1, char(sheet.name.size())) + QByteArray(1, wide ? 1 : 0) + characters(sheet.name, wide));
        entriesSize += 4 + 6 + entries.back().size();
    }
    const QByteArray tail = sst + record(0x000A, {});
    const qsizetype globalsSize = head.size() + entriesSize + tail.size();
    QByteArray sheets;
    QByteArray globals = head;
    for (size_t i = 0; i < m_sheets.size(); ++i) {
        globals += record(0x0085, u32(std::uint32_t(globalsSize + sheets.size())) + QByteArray(1, 0) + QByteArray(1, char(m_sheets[i].kind)) + entries[i]);
        const SheetData& sheet = m_sheets[i];
        const QByteArray dimensions = biff5() ? u16(0) + u16(std::uint32_t(sheet.rows)) + u16(0) + u16(std::uint32_t(sheet.columns)) + u16(0)
                                              : u32(0) + u32(std::uint32_t(sheet.rows)) + u16(0) + u16(std::uint32_t(sheet.columns)) + u16(0);
        sheets += bof(sheet.kind == 2 ? 0x0020 : 0x0010) + record(0x0200, dimensions) + sheet.records + record(0x000A, {});
    }
    QByteArray whole = globals + tail + sheets;
    encryptXlsStream(&whole, m_encryption, m_password);
    return whole;
}

QString XlsWriter::write(const QString& path, const QString& streamName) const
{
    const QString name = !streamName.isEmpty() ? streamName : biff5() ? QStringLiteral("Book") : QStringLiteral("Workbook");
    return writeCompoundFile(path, name, stream());
}

bool patchFormulaResult(QByteArray* stream, int row, int column, const QByteArray& result)
{
    for (qsizetype at = 0; at + 4 <= stream->size();) {
        const quint16 type = qFromLittleEndian<quint16>(stream->constData() + at);
        const quint16 size = qFromLittleEndian<quint16>(stream->constData() + at + 2);
        if (type == 0x0006 && size >= 20 && at + 4 + size <= stream->size()
            && qFromLittleEndian<quint16>(stream->constData() + at + 4) == row
            && qFromLittleEndian<quint16>(stream->constData() + at + 6) == column) {
            stream->replace(at + 10, 8, result);
            return true;
        }
        at += 4 + size;
    }
    return false;
}

QByteArray formulaNumberResult(double value)
{
    return f64(value);
}

QByteArray formulaErrorResult(std::uint8_t code)
{
    QByteArray result = QByteArray::fromHex("020000000000ffff");
    result[2] = char(code);
    return result;
}

} // namespace zev::test
