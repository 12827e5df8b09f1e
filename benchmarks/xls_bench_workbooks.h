#pragma once

// The Excel 95 (BIFF5) workbooks of the extractor benchmark's .xls set, written record by record in the four
// shapes of its corpus (a ledger, a report of three sheets, a 3,000-row table, a sheet in Chinese in code page
// 936), each formula with the result Excel would have saved; the tall workbooks that show what a read costs as
// a sheet grows; and small workbooks whose few records stand for a great deal of text, as a hostile file is
// made, for the reader cost benchmark.

#include "support/xls_fixture.h"

#include <QFile>
#include <QString>
#include <QStringList>

#include <xlsxwriter.h>

namespace xls_bench {

inline std::uint32_t rkInteger(int value)
{
    return (std::uint32_t(value) << 2) | 0x02;
}

inline QString writeExcel95CorpusWorkbook(const QString& path, int i, const QString& marker)
{
    zev::test::XlsWriter writer;
    writer.setBiffVersion(0x0500);
    const int date = writer.addCellFormat(14);
    switch (i % 4) {
    case 0: {
        writer.addSheet(QStringLiteral("Ledger"));
        const QStringList headings { "Date", "Item", "Qty", "Price", "Amount", "Balance" };
        for (int c = 0; c < int(headings.size()); ++c)
            writer.text(0, c, headings[c]);
        double balance = 0;
        for (int r = 1; r <= 60; ++r) {
            const int quantity = r % 7 + 1;
            const double price = 2.5 + r * 0.35;
            balance += quantity * price;
            writer.number(r, 0, 45292 + r * 3, date);
            writer.text(r, 1, r == 1 ? marker : QStringLiteral("item %1").arg(r));
            writer.rk(r, 2, rkInteger(quantity));
            writer.number(r, 3, price);
            writer.formulaNumber(r, 4, quantity * price);
            writer.formulaNumber(r, 5, balance);
        }
        break;
    }
    case 1:
        for (const char* name : { "North", "South", "Summary" }) {
            writer.addSheet(QString::fromLatin1(name));
            const QStringList headings { "Region", "Q1", "Q2", "Q3", "Q4", "Year", "Share", "Label" };
            for (int c = 0; c < int(headings.size()); ++c)
                writer.text(0, c, headings[c]);
            for (int r = 1; r <= 30; ++r) {
                writer.text(r, 0, r == 1 ? marker : QStringLiteral("district %1").arg(r));
                double year = 0;
                for (int c = 1; c <= 4; ++c) {
                    const double value = (r * 37 + c * 11) % 500 + 0.5;
                    year += value;
                    writer.number(r, c, value);
                }
                writer.formulaNumber(r, 5, year);
                writer.formulaNumber(r, 6, year / 30000);
                writer.formulaText(r, 7, QStringLiteral("district %1 %2").arg(r).arg(year, 0, 'f', 1));
            }
            writer.text(32, 0, QStringLiteral("Total"));
            for (int c = 1; c <= 5; ++c)
                writer.formulaNumber(32, c, 7000 + c);
        }
        break;
    case 2: {
        writer.addSheet(QStringLiteral("Data"));
        const QStringList headings { "Id", "Name", "Value", "Double", "Flag", "Note" };
        for (int c = 0; c < int(headings.size()); ++c)
            writer.text(0, c, headings[c]);
        for (int r = 1; r <= 3000; ++r) {
            const double value = (r * 7919) % 1000 / 10.0;
            writer.rk(r, 0, rkInteger(r));
            writer.text(r, 1, r == 1 ? marker : QStringLiteral("name %1").arg(r % 97));
            writer.number(r, 2, value);
            writer.formulaNumber(r, 3, value * 2);
            writer.formulaBoolean(r, 4, value > 50);
            writer.text(r, 5, QStringLiteral("note of the row"));
        }
        break;
    }
    default: {
        writer.setCodePage(936, "GBK");
        writer.addSheet(QStringLiteral("报销"));
        const QStringList headings { "日期", "项目", "金额", "到期", "备注" };
        for (int c = 0; c < int(headings.size()); ++c)
            writer.text(0, c, headings[c]);
        for (int r = 1; r <= 40; ++r) {
            const double amount = 100 + r * 12.5;
            writer.number(r, 0, 45000 + r, date);
            writer.text(r, 1, r == 1 ? marker : QStringLiteral("办公用品采购"));
            writer.number(r, 2, amount);
            writer.formulaNumber(r, 3, 45030 + r, date);
            writer.formulaText(r, 4, amount > 400 ? QStringLiteral("需审批") : QStringLiteral("已报销"));
        }
        break;
    }
    }
    return writer.write(path);
}

// A sheet of `rows` rows under a heading row, each with a text of its own in two of its five columns (so the
// string table grows with the sheet), written as .xlsx for LibreOffice to convert.
inline QString writeTallWorkbook(const QString& path, int rows)
{
    lxw_workbook* book = workbook_new(QFile::encodeName(path).constData());
    lxw_worksheet* sheet = workbook_add_worksheet(book, "Kunden");
    const char* headings[] = { "Nr", "Kunde", "Ort", "Umsatz", "Notiz" };
    for (int c = 0; c < 5; ++c)
        worksheet_write_string(sheet, 0, lxw_col_t(c), headings[c], nullptr);
    for (int r = 1; r <= rows; ++r) {
        worksheet_write_number(sheet, lxw_row_t(r), 0, r, nullptr);
        worksheet_write_string(sheet, lxw_row_t(r), 1, QStringLiteral("Kunde %1 GmbH").arg(r).toUtf8().constData(), nullptr);
        worksheet_write_string(sheet, lxw_row_t(r), 2, QStringLiteral("Ort %1").arg(r % 50).toUtf8().constData(), nullptr);
        worksheet_write_number(sheet, lxw_row_t(r), 3, r * 12.75, nullptr);
        worksheet_write_string(sheet, lxw_row_t(r), 4, QStringLiteral("Notiz zur Zeile %1, zuletzt geprüft").arg(r).toUtf8().constData(), nullptr);
    }
    workbook_close(book);
    return path;
}

// `cells` cells in rows of 256 (Excel 97's widest), from row 1 on, each written by `cell`.
template <typename Cell>
void fillRows(int cells, Cell cell)
{
    for (int i = 0; i < cells; ++i)
        cell(i / 256, i % 256);
}

// A sheet whose `cells` cells all name one shared string of 65,535 characters (the longest a string can
// be): a few bytes a cell that each stand for the whole string.
inline QString writeOneLongStringWorkbook(const QString& path, int cells)
{
    zev::test::XlsWriter writer;
    writer.addSheet(QStringLiteral("Strings"));
    const QString text = QStringLiteral("Quarterly figures of the eastern region. ").repeated(1600).left(65535);
    writer.text(0, 0, text);
    fillRows(cells, [&](int row, int column) {
        if (row + column > 0)
            writer.sharedText(row, column, 0);
    });
    return writer.write(path);
}

// A shared string of `characters` characters whose every character lies in a CONTINUE record of its own,
// named by 2,560 cells.
inline QString writeSplitStringWorkbook(const QString& path, int characters)
{
    zev::test::XlsWriter writer;
    writer.setPieceLimit(2);
    writer.addSheet(QStringLiteral("Pieces"));
    writer.text(0, 0, QStringLiteral("Notes of the audit, page by page. ").repeated(characters / 34 + 1).left(characters));
    fillRows(2560, [&](int row, int column) {
        if (row + column > 0)
            writer.sharedText(row, column, 0);
    });
    return writer.write(path);
}

// `cells` numbers shown in an elapsed-time format of 20,003 characters: "[h]" and 6,667 seconds' fields
// (":ss:ss...ss"), each of which a cell shows.
inline QString writeLongElapsedFormatWorkbook(const QString& path, int cells)
{
    zev::test::XlsWriter writer;
    const int format = writer.addCellFormat(writer.addNumberFormat(QStringLiteral("[h]") + QStringLiteral(":ss").repeated(6666) + QStringLiteral("ss")));
    writer.addSheet(QStringLiteral("Times"));
    fillRows(cells, [&](int row, int column) { writer.number(row, column, 1.5 + column, format); });
    return writer.write(path);
}

} // namespace xls_bench
