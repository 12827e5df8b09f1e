/*
 * Flattens a classification result into a list of folder and copy operations for display. The
 * function walks categories, their subcategories and then the unclassified records; the lambdas
 * addFolder and addItem both append to the same operation list, so a folder, where listed, comes
 * ahead of the copies into it.
 */
#include "display_plan.h"

#include <QSet>

namespace zev {

namespace {

QString lastComponent(QString path)
{
    while (path.endsWith(QLatin1Char('/')) || path.endsWith(QLatin1Char('\\')))
        path.chop(1);
    // Both separators are looked for, whatever the platform: "C:\pics\a.jpg" and "/pics/a.jpg"
    // both give "a.jpg".
    const qsizetype cut = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    return cut < 0 ? path : path.mid(cut + 1);
}

} // namespace

Plan _organized_to_display_plan(const OrganizedFiles& result, const QString& output_root, const QString& mode)
{
    Plan plan;
    plan.mode = mode;
    plan.output_root = output_root;
    QSet<QString> folders;
    auto addFolder = [&](const QString& path) {
        // A repeated path is listed once, for example when a category is itself called "未分类" and
        // unclassified items follow.
        if (path.isEmpty() || folders.contains(path))
            return;
        folders.insert(path);
        plan.operations.emplace_back(MkdirOp{path});
    };
    auto addItem = [&](const QString& base, const QString& source, const QString& filename, const QString& folderName) {
        if (source.isEmpty())
            return;
        const QString name = !filename.isEmpty() ? filename : !folderName.isEmpty() ? folderName : lastComponent(source);
        plan.operations.emplace_back(CopyOp{source, base + QLatin1Char('/') + name});
    };
    for (const auto& [category, entry] : result.categories) {
        addFolder(category);
        for (const auto& [subcategory, sub] : entry.subcategories) {
            // "General" under "Docs" puts its items at "Docs/name" and adds no second folder.
            const bool isDefault = subcategory.isEmpty() || subcategory.toLower() == QLatin1String("general");
            const QString base = isDefault ? category : category + QLatin1Char('/') + subcategory;
            if (!isDefault)
                addFolder(base);
            for (const auto& file : sub.files)
                addItem(base, file.original_path, file.filename, QString());
            for (const auto& folder : sub.folders)
                addItem(base, folder.original_path, QString(), folder.folder_name);
        }
    }
    if (!result.unclassified.empty()) {
        const QString base = QStringLiteral("未分类");
        addFolder(base);
        for (const auto& record : result.unclassified)
            addItem(base, record.original_path, record.filename, record.folder_name);
    }
    return plan;
}

} // namespace zev
