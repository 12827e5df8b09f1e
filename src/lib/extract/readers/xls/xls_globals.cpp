#include "extract/readers/xls/xls_globals.h"

#include "extract/readers/xls/biff_decryption.h"
#include "extract/readers/xls/biff_stream.h"

#include <map>

namespace zev {

namespace {

using biff::ContinuedBody;
using biff::FilePassVerdict;
using biff::Record;
using biff::RecordStream;
using biff::u16At;
using biff::u32At;

constexpr std::uint16_t kBiff5 = 0x0500;
constexpr std::uint16_t kBiff8 = 0x0600;
constexpr std::uint16_t kGlobalsSubstream = 0x0005;

Error unreadableVersion(const QString& why)
{
    return Error(QStringLiteral("XLRDError"), why);
}

// A FILEPASS record: the default password decrypts the rest, any other ends the reading.
Status openEncrypted(const Record& record, RecordStream& stream, bool biff5)
{
    FilePassVerdict verdict = biff::checkDefaultPassword(record.data, record.size, biff5);
    switch (verdict.kind) {
    case FilePassVerdict::Kind::Decryptable:
        stream.setDecryptor(std::move(verdict.decryptor));
        return Status::success();
    case FilePassVerdict::Kind::OtherPassword:
        return Error(QStringLiteral("PermissionError"), QStringLiteral("the .xls workbook is password-protected"));
    case FilePassVerdict::Kind::DefaultObfuscated:
        return Error(QStringLiteral("XLRDError"), QStringLiteral("the .xls workbook is obfuscated (XOR) with Excel's default password"));
    case FilePassVerdict::Kind::Unknown:
        break;
    }
    return Error(QStringLiteral("XLRDError"), QStringLiteral("the .xls workbook is encrypted in a way this reader does not know"));
}

// A sheet entry: where the sheet starts, its kind and its name.
void readSheetEntry(const Record& record, XlsGlobals& globals)
{
    XlsSheetEntry entry;
    if (record.size < 6) {
        entry.damage = QStringLiteral("short sheet entry");
        globals.worksheets.push_back(std::move(entry));
        return;
    }
    // Chart sheets, macro sheets and modules hold no cells.
    if (record.data[5] != 0x00)
        return;
    entry.offset = u32At(record.data);
    ContinuedBody body(record);
    body.skip(6);
    if (!readXlsText(body, globals, true, &entry.name))
        entry.damage = QStringLiteral("short sheet name");
    globals.worksheets.push_back(std::move(entry));
}

} // namespace

Error xlsDamaged(const QString& why)
{
    return Error(QStringLiteral("XLRDError"), QStringLiteral("the .xls workbook is damaged: ") + why);
}

bool readXlsText(ContinuedBody& body, XlsGlobals& globals, bool shortLength, QString* text)
{
    if (!globals.biff5)
        return body.readString(text, shortLength);
    QByteArray bytes;
    if (!body.readByteString(&bytes, shortLength))
        return false;
    *text = globals.codePage.decode(bytes);
    return true;
}

Status readXlsGlobals(RecordStream& stream, XlsGlobals* globals)
{
    Record record;
    if (!stream.next(record) || record.type != biff::kBof || record.size < 4)
        return unreadableVersion(QStringLiteral("the .xls workbook is older than Excel 5 or no workbook"));
    const std::uint16_t version = u16At(record.data);
    if ((version != kBiff8 && version != kBiff5) || u16At(record.data + 2) != kGlobalsSubstream)
        return unreadableVersion(QStringLiteral("the .xls workbook is of BIFF version %1, not Excel 5 or later").arg(version, 4, 16, QLatin1Char('0')));
    globals->biff5 = version == kBiff5;
    std::map<int, NumberFormat> spelledFormats; // the formats the file spells out, by id
    std::vector<int> cellFormatIds;
    const auto finish = [&] {
        for (int id : cellFormatIds) {
            const auto spelled = spelledFormats.find(id);
            globals->cellFormats.push_back(spelled != spelledFormats.end() ? spelled->second : builtInNumberFormat(id));
        }
        return Status::success();
    };
    while (stream.next(record)) {
        switch (record.type) {
        case biff::kFilePass:
            if (Status opened = openEncrypted(record, stream, globals->biff5); !opened)
                return opened;
            break;
        case biff::kCodePage:
            if (record.size >= 2)
                globals->codePage.setCodePage(u16At(record.data));
            break;
        case biff::kDateMode:
            globals->date1904 = record.size >= 2 && u16At(record.data) == 1;
            break;
        case biff::kFormat: {
            ContinuedBody body(record);
            QString code;
            if (record.size < 2 || !body.skip(2) || !readXlsText(body, *globals, globals->biff5, &code))
                return xlsDamaged(QStringLiteral("short number format"));
            spelledFormats[u16At(record.data)] = numberFormatOfCode(code);
            break;
        }
        case biff::kXf:
            if (record.size < 4)
                return xlsDamaged(QStringLiteral("short cell format"));
            cellFormatIds.push_back(u16At(record.data + 2));
            break;
        case biff::kBoundSheet:
            readSheetEntry(record, *globals);
            break;
        case biff::kSst:
            if (globals->biff5)
                break;
            // A table too short to say how many strings it holds holds none: a cell that names one fails its sheet.
            globals->sharedStrings.take(record, stream);
            // Excel writes the string table after every global record the sheets need (the sheet entries, the
            // formats, the date system): a long table, which goes on in CONTINUE records, is left to be read
            // only as far as the cells' strings, so that a read costs about the same whatever the sheets hold.
            if (stream.peekType() == biff::kContinue && !globals->worksheets.empty())
                return finish();
            break;
        case biff::kEof:
            return finish();
        default:
            break;
        }
    }
    return xlsDamaged(QStringLiteral("the global records have no end"));
}

} // namespace zev
