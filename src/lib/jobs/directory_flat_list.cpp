/*
 * Writes a list of directory entries to a one-sheet workbook in a single pass: formats and header
 * first, then the entries, then the column widths. The kind passed in decides on borders, on
 * whether folders are linked and on how the widths are found. The workbook functions of
 * DirectorySummary open and close the file, and its constants supply the limits.
 */
#include "jobs/directory_flat_list.h"

#include "common/error.h"
#include "common/text_cut.h"
#include "foundation/logger.h"

#include <QFile>

#include <xlsxwriter.h>

#include <algorithm>
#include <array>

namespace zev {

Status writeFlatListWorkbook(const std::vector<FlatListEntry>& entries, const QString& outputPath, SummaryWriterKind kind)
{
    try {
        lxw_workbook* workbook = DirectorySummary::openWorkbook(outputPath);
        if (!workbook)
            return Error(QStringLiteral("OSError"), QStringLiteral("cannot create workbook ") + outputPath);
        lxw_worksheet* sheet = workbook_add_worksheet(workbook, "目录结构");
        const bool full = kind == SummaryWriterKind::Full;

        lxw_format* header = workbook_add_format(workbook);
        format_set_bold(header);
        format_set_pattern(header, LXW_PATTERN_SOLID);
        format_set_bg_color(header, 0xCCCCCC);
        format_set_align(header, LXW_ALIGN_CENTER);
        lxw_format* folder = workbook_add_format(workbook);
        format_set_bold(folder);
        format_set_pattern(folder, LXW_PATTERN_SOLID);
        format_set_bg_color(folder, 0xE6F3FF);
        lxw_format* link = workbook_add_format(workbook);
        format_set_font_color(link, 0x0563C1);
        format_set_underline(link, LXW_UNDERLINE_SINGLE);
        lxw_format* plain = workbook_add_format(workbook);
        if (!full)
            for (lxw_format* format : {header, folder, link, plain})
                format_set_border(format, LXW_BORDER_THIN);

        const std::array<QString, 6> titles{QStringLiteral("层级"), QStringLiteral("名称"), QStringLiteral("类型"),
                                            QStringLiteral("文件大小"), QStringLiteral("修改时间"), QStringLiteral("完整路径")};
        // Counted in code points, starting from the titles, so an empty list still gets columns
        // that fit the headings.
        std::array<qsizetype, 6> widths{};
        for (int c = 0; c < 6; ++c) {
            worksheet_write_string(sheet, 0, c, titles[c].toUtf8().constData(), header);
            widths[c] = codePointCount(titles[c]);
        }
        worksheet_freeze_panes(sheet, 1, 0);

        int links = 0;
        int row = 1;
        for (const FlatListEntry& entry : entries) {
            if (row >= DirectorySummary::kMaxRows) {
                // Row 0 holds the header, so row - 1 entries are written by now: stopping at row
                // 1000 with a list of 1200 would report 201.
                logger().warning(QStringLiteral("目录列表超出表格行数上限，%1 项未写入").arg(entries.size() - (row - 1)));
                break;
            }
            // The indent is part of the text: level 3 puts six blanks before the name, and they
            // count towards the column width.
            const std::array<QString, 6> values{QString::number(entry.level), QString(entry.level * 2, QLatin1Char(' ')) + entry.name,
                                                entry.folder ? QStringLiteral("文件夹") : QStringLiteral("文件"), entry.size,
                                                entry.modified, entry.path};
            for (int c = 0; c < 6; ++c) {
                widths[c] = std::max(widths[c], codePointCount(values[c]));
                lxw_format* format = (c == 1 && entry.folder) ? folder : plain;
                const QByteArray text = values[c].toUtf8();
                bool linked = false;
                // Only the name column is linked. Once the link limit is reached, or when a link
                // is too long or refused, the name is written as text below.
                if (c == 1 && (!entry.folder || !full) && links < DirectorySummary::kMaxLinks) {
                    const QByteArray url = DirectorySummary::fileLink(entry.full_path);
                    if (url.size() <= DirectorySummary::kMaxUrlLength)
                        linked = worksheet_write_url_opt(sheet, row, c, url.constData(), entry.folder ? folder : link,
                                                         text.constData(), nullptr)
                            == LXW_NO_ERROR;
                    if (linked)
                        ++links;
                }
                if (!linked)
                    worksheet_write_string(sheet, row, c, text.constData(), format);
            }
            ++row;
        }
        const std::array<double, 6> fixed{8, 40, 12, 15, 20, 50};
        // A longest value of 20 gives a width of 22; one of 60 would give 62 and is held to 50.
        for (int c = 0; c < 6; ++c)
            worksheet_set_column(sheet, c, c, full ? static_cast<double>(std::min<qsizetype>(widths[c] + 2, 50)) : fixed[c], nullptr);

        // The library assembles the file on closing, so a write failure such as a full disk can
        // first show up here.
        return DirectorySummary::closeWorkbook(workbook);
    } catch (...) {
        const Error error = Error::fromCurrentException();
        logger().error(QStringLiteral("创建Excel文件失败: ") + error.describe());
        return error;
    }
}

} // namespace zev
