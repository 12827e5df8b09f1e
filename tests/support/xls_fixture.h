#pragma once

#include "support/compound_file_fixture.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

namespace zev::test {

// Writes small .xls workbooks record by record (BIFF8 in an OLE2 compound file, each sheet with its DIMENSIONS
// record), so a test says exactly which records the file holds: cells of every kind, formulas with the result Excel would have saved, shared strings
// split over CONTINUE records, number formats, and records that make the file protected or of an older BIFF.
class XlsWriter {
public:
    XlsWriter();

    // The workbook's settings, before any sheet.
    void setDate1904(bool date1904) { m_date1904 = date1904; }
    // 0x0600 (BIFF8, Excel 97 and later), 0x0500 (BIFF5, Excel 5 and 95: 8-bit texts in the workbook's code
    // page, written as "Book", no string table; CONTINUE records are BIFF8's only).
    void setBiffVersion(std::uint16_t version) { m_version = version; }
    // The code page of a BIFF5 workbook's texts, and ICU's name of its encoding (default 1252, Windows-1252).
    void setCodePage(std::uint16_t codePage, const char* encoding)
    {
        m_codePage = codePage;
        m_encoding = encoding;
    }
    // A string table or formula text longer than this many bytes goes on in CONTINUE records.
    void setPieceLimit(int bytes) { m_pieceLimit = bytes; }
    // Encrypts the workbook as Excel saves it with a password: a FILEPASS record right after the first record
    // and, of Rc4 and the CryptoApi forms, every record body after it encrypted but those Excel leaves as they
    // are. Xor writes the FILEPASS record of XOR obfuscation alone (its records stay as they are).
    enum class Encryption { None, Rc4, CryptoApi40, CryptoApi128, Xor };
    void setEncryption(Encryption form, const QString& password = QStringLiteral("VelvetSweatshop"))
    {
        m_encryption = form;
        m_password = password;
    }
    // A record put among the global ones right after the first (a FILEPASS, for one).
    void addGlobalRecord(std::uint16_t type, const QByteArray& body) { m_extraGlobals.push_back(record(type, body)); }
    // A number format of the workbook's own (ids from 164) and a cell format showing a number format; cell
    // format 0 shows General.
    int addNumberFormat(const QString& code);
    int addCellFormat(int numberFormat);

    // A sheet; the cells below go to the last one added. `kind` is the sheet entry's type (0 a worksheet, 2 a
    // chart sheet).
    void addSheet(const QString& name, std::uint8_t kind = 0);
    void text(int row, int column, const QString& text);  // through the shared string table
    void sharedText(int row, int column, int index);      // names the table's string `index`, added before
    void label(int row, int column, const QString& text); // the text in the cell's own record
    void number(int row, int column, double value, int cellFormat = 0);
    void rk(int row, int column, std::uint32_t rk, int cellFormat = 0);
    void mulRk(int row, int column, const std::vector<std::uint32_t>& rks, int cellFormat = 0);
    void boolean(int row, int column, bool value);
    void error(int row, int column, std::uint8_t code);
    // The record type of the formulas written from here on: 0x0006 as Excel writes them, or the FORMULA
    // records of BIFF3 (0x0206) and BIFF4 (0x0406), which some other writers put in a BIFF8 workbook (with
    // the same fields).
    void setFormulaRecordType(std::uint16_t type) { m_formulaType = type; }
    void formulaNumber(int row, int column, double value, int cellFormat = 0);
    void formulaText(int row, int column, const QString& text); // with the STRING record after it
    void formulaBoolean(int row, int column, bool value);
    void formulaError(int row, int column, std::uint8_t code);
    void formulaEmptyText(int row, int column);
    // Any record in the last sheet.
    void sheetRecord(std::uint16_t type, const QByteArray& body) { m_sheets.back().records += record(type, body); }

    // The workbook stream, and the compound file holding it under `streamName`.
    QByteArray stream() const;
    // `streamName` empty: "Workbook", or "Book" for BIFF5.
    QString write(const QString& path, const QString& streamName = {}) const;

    static QByteArray record(std::uint16_t type, const QByteArray& body);

private:
    bool biff5() const { return m_version < 0x0600; }
    struct SheetData {
        QString name;
        std::uint8_t kind = 0;
        QByteArray records;
        int rows = 0;    // one past the last row with a cell
        int columns = 0; // one past the last column with a cell
    };
    void grow(int row, int lastColumn);
    QByteArray continued(std::uint16_t type, const QByteArray& head, const QStringList& strings) const;
    QByteArray cellHead(int row, int column, int cellFormat);
    QByteArray byteString(const QString& text, int lengthBytes) const; // BIFF5: in the code page
    void formula(int row, int column, const QByteArray& result, int cellFormat);

    bool m_date1904 = false;
    std::uint16_t m_version = 0x0600;
    std::uint16_t m_codePage = 1252;
    const char* m_encoding = "windows-1252";
    int m_pieceLimit = 8224;
    std::uint16_t m_formulaType = 0x0006;
    Encryption m_encryption = Encryption::None;
    QString m_password;
    std::vector<QByteArray> m_extraGlobals;
    std::vector<std::pair<int, QString>> m_numberFormats;
    std::vector<int> m_cellFormats;
    QStringList m_sharedStrings;
    std::vector<SheetData> m_sheets;
};

// Puts `result` (8 bytes as a FORMULA record holds them) as the cached result of the first formula at `row`,
// `column` (0-based) in a workbook stream; false when the stream has no such formula.
bool patchFormulaResult(QByteArray* stream, int row, int column, const QByteArray& result);
QByteArray formulaNumberResult(double value);
QByteArray formulaErrorResult(std::uint8_t code);

} // namespace zev::test
