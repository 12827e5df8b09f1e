/*
 * Shows two variants of a system warning, each turning a button click into a stored action string.
 * Both constructors wire their buttons to choose(), which stores the string and accepts the
 * dialog, so a caller runs the dialog first and reads get_user_action() afterwards. Nothing is
 * installed or opened here; acting on the choice is left to the caller. The first variant fills a
 * styled HTML panel from a system name, the second shows a given message as plain text.
 */
#include "ui/dialogs/system_warning_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTextBrowser>
#include <QVBoxLayout>

namespace zev {

namespace {

// The #fix, #guide and #ignore rules depend on the object names that makeButton sets; a button
// with another name keeps white text but gets no background colour from this sheet.
const QString kWarningStyle = QStringLiteral(
    "QDialog { background-color: #f5f5f5; }"
    "QLabel#title { color: #d84315; font-size: 16px; font-weight: bold; padding: 10px; }"
    "QTextBrowser { background-color: white; border: 1px solid #ddd; border-radius: 4px; padding: 10px;"
    " font-size: 13px; color: #333; }"
    "QPushButton { font-size: 13px; padding: 8px 20px; border-radius: 4px; min-width: 100px; border: none; color: white; }"
    "QPushButton#fix { background-color: #4CAF50; font-weight: bold; }"
    "QPushButton#fix:hover { background-color: #45a049; }"
    "QPushButton#guide { background-color: #2196F3; }"
    "QPushButton#guide:hover { background-color: #0b7dda; }"
    "QPushButton#ignore { background-color: #757575; }"
    "QPushButton#ignore:hover { background-color: #616161; }");

// Escapes the system name before it enters the markup, so a name holding "<b>" is displayed
// literally instead of changing the layout. %1 is the only placeholder; a further one would need
// its own arg().
QString warningHtml(const QString& systemName)
{
    return QStringLiteral(
               "<div style=\"font-family: 'Microsoft YaHei', Arial; line-height: 1.6;\">"
               "<p style=\"font-size: 14px;\"><b>系统版本：</b>%1</p>"
               "<p>为了确保程序正常运行，需要安装以下系统组件：</p>"
               "<ul><li><b>Visual C++ 运行时库</b></li><li><b>Windows 更新补丁 KB2999226</b></li></ul>"
               "<p style=\"background-color: #fff3cd; border-left: 4px solid #ffc107; padding: 10px;\">"
               "<b>⚠️ 重要：</b>如果不安装这些组件，程序可能无法启动或运行时出错。</p>"
               "<p><b>推荐操作：</b></p>"
               "<ol><li>点击 \"<b>立即修复</b>\" 按钮，自动安装（需要管理员权限）</li>"
               "<li>或点击 \"<b>查看指南</b>\"，按步骤手动安装</li></ol></div>")
        .arg(systemName.toHtmlEscaped());
}

} // namespace

SystemWarningDialog::SystemWarningDialog(const QString& system_name, QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("系统环境检查"));
    setModal(true);
    setMinimumSize(500, 400);
    setStyleSheet(kWarningStyle);

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(15);
    layout->setContentsMargins(20, 20, 20, 20);

    auto* title = new QLabel(QStringLiteral("⚠️ 检测到旧版 Windows 系统"), this);
    title->setObjectName(QStringLiteral("title"));
    title->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);

    text_area = new QTextBrowser(this);
    // With both link settings off, a click on a link in the panel neither replaces the warning
    // text nor starts a browser.
    text_area->setOpenLinks(false);
    text_area->setOpenExternalLinks(false);
    // Text taller than this scrolls inside the panel, which leaves room for the buttons and the
    // note.
    text_area->setMaximumHeight(250);
    text_area->setHtml(warningHtml(system_name));
    layout->addWidget(text_area);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    // The click handler copies action because the parameter is gone once makeButton returns, long
    // before a click. Passing this as context ends the connection with the dialog.
    const auto makeButton = [&](const QString& text, const QString& name, const QString& action) {
        auto* button = new QPushButton(text, this);
        button->setObjectName(name);
        connect(button, &QPushButton::clicked, this, [this, action] { choose(action); });
        buttons->addWidget(button);
        return button;
    };
    fix_button = makeButton(QStringLiteral("🔧 立即修复（推荐）"), QStringLiteral("fix"), QStringLiteral("fix"));
    guide_button = makeButton(QStringLiteral("📖 查看指南"), QStringLiteral("guide"), QStringLiteral("guide"));
    ignore_button = makeButton(QStringLiteral("忽略继续"), QStringLiteral("ignore"), QStringLiteral("ignore"));
    layout->addLayout(buttons);

    auto* note = new QLabel(QStringLiteral("提示：修复完成后请重启程序"), this);
    note->setAlignment(Qt::AlignCenter);
    note->setStyleSheet(QStringLiteral("color: #666; font-size: 11px;"));
    layout->addWidget(note);
}

void SystemWarningDialog::choose(const QString& action)
{
    // Stored before accept(), so the choice is already readable when exec() returns or a handler
    // of accepted() runs.
    m_action = action;
    accept();
}

SimpleSystemWarningDialog::SimpleSystemWarningDialog(const QString& message, QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("系统环境警告"));
    // Only an initial size: unlike the minimum set in the other dialog, the user can shrink this
    // one. Modality is not set here either, so it depends on how the caller shows the dialog.
    resize(450, 250);
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(message, this);
    // Without this, QLabel guesses the format and could render a message containing tags as rich
    // text.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    layout->addWidget(label);
    auto* buttons = new QHBoxLayout;
    // Takes no object name, since this variant has no style sheet that would select buttons by it.
    const auto makeButton = [&](const QString& text, const QString& action) {
        auto* button = new QPushButton(text, this);
        connect(button, &QPushButton::clicked, this, [this, action] { choose(action); });
        buttons->addWidget(button);
        return button;
    };
    fix_button = makeButton(QStringLiteral("立即修复"), QStringLiteral("fix"));
    guide_button = makeButton(QStringLiteral("查看指南"), QStringLiteral("guide"));
    ignore_button = makeButton(QStringLiteral("忽略"), QStringLiteral("ignore"));
    layout->addLayout(buttons);
}

void SimpleSystemWarningDialog::choose(const QString& action)
{
    m_action = action;
    accept();
}

} // namespace zev
