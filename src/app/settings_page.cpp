// MyWindow2: the settings page and the language switch.
#include "app/main_window.h"

#include "app/auto_load_model_thread.h"
#include "common/atomic_file.h"
#include "common/secret_scrubber.h"
#include "dialogs/local_model_dialog.h"
#include "dialogs/modal_seam.h"
#include "dialogs/multimodal_settings_dialog.h"
#include "dialogs/provider_credentials_dialog.h"
#include "dialogs/video_plugin_dialog_opener.h"
#include "extract/multimodal_ai_service.h"
#include "foundation/common.h"
#include "foundation/folders.h"
#include "foundation/key_protector.h"
#include "foundation/logger.h"
#include "foundation/translation_manager.h"
#include "models/local_model.h"
#include "models/local_model_access.h"
#include "widgets/caption_fitter.h"
#include "widgets/combo_box_delegate.h"
#include "widgets/multimodal_config_widget.h"
#include "widgets/progress_widgets.h"

#include <QDir>
#include <QFileInfo>
#include <QListView>
#include <QProcess>
#include <QSignalBlocker>
#include <QStatusBar>
#include <QTimer>
#include <QStackedWidget>

#include <algorithm>
#include <exception>

namespace zev {

namespace {

// Fills the settings widgets from the stored configuration, checks and writes them back, and
// re-texts the window when the language changes. The value of the model box decides which fields
// are visible, and `_last_selected_model` keeps the last accepted choice so that a refused switch
// can be undone. Built-in models report through signals, which fill the same server, key and model
// fields that the user edits by hand. Methods read `language` for their texts, so it has to be set
// before anything is re-texted. Saved values are loaded before the change signals are connected,
// so that loading does not count as editing.
const QString kLocal = QStringLiteral("local");
const QString kChatgpt = QStringLiteral("chatgpt");
const QString kDeepseek = QStringLiteral("deepseek");
// Stands in the server field in place of a network address. test_local_model_connection() compares
// the trimmed field with exactly this value to choose the in-process test, so every place that
// fills the field for a built-in model has to use this constant.
const QString kBuiltinAddress = QStringLiteral("builtin://local");

// Turns the exception being handled into text by rethrowing it and catching it by type. Call it
// only inside a catch block: `throw;` with no active exception ends the program.
QString exceptionText()
{
    try {
        throw;
    } catch (const Error& error) {
        // Error is caught ahead of std::exception so that its own text() supplies the message.
        return error.text();
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

// The stored `onlinemodel` as a model-box value ("本地模型" and "Local model" mean the local model).
QString storedModelValue(const QString& stored)
{
    // Values other than a local-model spelling pass through unchanged. One the model box has no
    // entry for then ends at the first entry, through the fallback in set_current_model_value().
    return isLocalModelSource(stored) ? kLocal : stored;
}

const QString kPopupSheet = QStringLiteral(
    "QListView{background-color:#1B1C1B;font-size:16px;border-radius:4px;border:1px solid #3B3C3B;padding:0px;}\n"
    "QListView::item{padding-left:10px;border-bottom:1px solid #3B3C3B;}");

// The parent owns the button. The name is read as Latin-1, so keep it ASCII; an empty text is
// allowed for buttons that retext_settings_extra_buttons() labels afterwards.
QPushButton* makeButton(QWidget* parent, const char* name, const QSize& size, const QString& text, const QString& sheet)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setFixedSize(size);
    button->setStyleSheet(sheet);
    return button;
}

// Blocks until xdg-open returns. QProcess::execute gives a negative number when the program cannot
// be started or crashes, so a missing xdg-open and a non-zero exit code both come out as false.
bool openWithXdgOpen(const QString& folder)
{
    // Waits for the launcher only; the file manager itself runs on.
    return QProcess::execute(QStringLiteral("xdg-open"), { folder }) == 0;
}

} // namespace

// ----- loading the page (`initial` steps 10 to 16) -----------------------------------------------------------

void MyWindow2::initial_settings_save_connection()
{
    connect(btn_save, &QPushButton::clicked, this, &MyWindow2::save);
}

// Copies the stored configuration into the fields, then selects the stored model and shows or
// hides the local-model fields to match. If the configuration cannot be read, the page still gets
// a usable model box and a thread count of 10, and the other fields are left as they are.
void MyWindow2::load_settings_fields()
{
    const Result<Config> read = Common::getConfig();
    if (!read) {
        logger().error(QStringLiteral("❌ [Settings] 读取配置失败: ") + read.error().text());
        lineEdit_thread_count->setText(QStringLiteral("10"));
        // The model box must have its entries even on this path, because the next line reads the
        // current value from it.
        setup_model_combobox();
        _last_selected_model = get_current_model_value();
        toggle_config_fields_visibility(false);
        return;
    }
    const Config& config = read.value();
    lineEdit_api_server->setText(config.value(QStringLiteral("localapiserver")));
    const QString key = config.value(QStringLiteral("localapikey"));
    // Registered as soon as it is read, so that later messages that go through scrub() can have
    // the key taken out.
    SecretScrubber::registerSecret(key);
    lineEdit_api_key->setText(key);
    lineEdit_model->setText(config.value(QStringLiteral("localmodel")));
    // stored() tells an absent entry from an empty one. Without a tesseract entry the field keeps
    // the text it already has, while an entry that is present but empty clears it.
    if (const auto tesseract = config.stored(QStringLiteral("tesseract")))
        lineEdit_test_path->setText(*tesseract);
    // Only an absent entry gives 10; a stored text is shown as it is and is not checked until
    // save() parses it.
    const auto threads = config.stored(QStringLiteral("thread_count"));
    lineEdit_thread_count->setText(threads ? *threads : QStringLiteral("10"));

    // The box has to be filled before a value can be selected in it. For a stored "本地模型" the value
    // becomes "local", the third entry is selected and the local-model fields are shown; a stored
    // "deepseek" selects the second entry and hides them.
    setup_model_combobox();
    set_current_model_value(storedModelValue(config.value(QStringLiteral("onlinemodel"))));
    _last_selected_model = get_current_model_value();
    toggle_config_fields_visibility(_last_selected_model == kLocal);
}

// Works in two passes: the first finds the widest caption, the second gives that one width to all
// of them. The width starts again from 115 at each call, so a switch to a language with shorter
// captions can narrow the column again. Call it after the caption texts have been set.
void MyWindow2::align_settings_captions()
{
    // The form's caption width, widened to the widest caption of the current language; hidden rows count,
    // so the column stays put when the model choice shows or hides them.
    int width = 115;
    const std::initializer_list<QLabel*> captions { label_12, label_13, label_14, label_40, label_16, label_test_path,
        label_thread_count };
    for (QLabel* caption : captions) {
        // Polishing applies the style sheet font; without it the metrics could still be those of
        // the default font and the width would come out wrong.
        caption->ensurePolished();
        // Measured the way the label measures itself, so no caption ends up a pixel wider than the others.
        const QFontMetrics metrics = caption->fontMetrics();
        // The larger of the two measurements wins. A text of 118 pixels with contents margins of 2
        // on each side and a label margin of 1 needs 118 + 2 + 2 + 2 = 124, which replaces 115; a
        // text of 90 with the same margins needs 96 and changes nothing.
        const int text = std::max(metrics.horizontalAdvance(caption->text()),
            metrics.boundingRect(QRect(0, 0, 2000, 2000), static_cast<int>(caption->alignment()), caption->text()).width());
        const QMargins margins = caption->contentsMargins();
        width = std::max(width, text + margins.left() + margins.right() + 2 * caption->margin());
    }
    // Needs a loop of its own, because the final width is known only once the last caption has
    // been measured.
    for (QLabel* caption : captions)
        CaptionFitter::set_own_minimum_width(caption, width);
}

// Sets the slogan from `language`. update_ui_translations() calls it again, so the slogan follows
// a language switch.
void MyWindow2::initdata()
{
    label_7->setText(language == TranslationManager::kChinese
            ? QStringLiteral("一键告别文件杂乱。你的文件，ZevorurUD来管理")
            : QStringLiteral("Say goodbye to file clutter. Your files, managed by ZevorurUD"));
}

// Fixes the meaning of the indexes: 0 is Chinese, 1 is English. on_language_changed() and the code
// that saves the language rely on this order, so a new entry needs changes there too. Call it once
// per window, since each call adds both connections again.
void MyWindow2::initial_language_box()
{
    comboBox->clear();
    comboBox->addItem(QStringLiteral("中文"));
    comboBox->addItem(QStringLiteral("English"));
    // Any value of `language` other than the English one, an empty one included, starts the window
    // in Chinese.
    const bool english = language == TranslationManager::kEnglish;
    comboBox->setCurrentIndex(english ? 1 : 0);
    translation_manager().set_language(english ? TranslationManager::kEnglish : TranslationManager::kChinese);
    // Read back from the manager, so that the member and the manager agree on the language in use.
    language = translation_manager().get_current_language();
    // Connected only now that the index is set, so the start triggers no switch.
    connect(comboBox, &QComboBox::currentIndexChanged, this, &MyWindow2::on_language_changed);
    connect(&translation_manager(), &TranslationManager::language_changed, this,
        [this](const QString& newLanguage) { update_ui_translations(newLanguage); });
    // The set_language() call above ran before the signal was connected, so the first re-texting
    // has to be asked for here.
    update_ui_translations();
}

// The order of the calls is the order on screen: in their shared row stand vision, video plug-in,
// local models, log and credentials, from first to last. The test button is the exception, as it
// goes into the row of the model name.
void MyWindow2::create_settings_extra_buttons()
{
    create_test_local_model_button();
    create_multimodal_ai_button();
    create_video_plugin_button();
    create_local_model_manage_button();
    create_log_button();
    create_credentials_button();
}

// The explicit check after connecting is needed because an index that was set before the
// connection has not reached on_model_selection_changed(). The check adjusts visibility only, so a
// ChatGPT choice restored from the configuration brings up no network question.
void MyWindow2::initial_model_selection()
{
    connect(comboBox_model, &QComboBox::currentIndexChanged, this, &MyWindow2::on_model_selection_changed);
    check_initial_model_selection();
}

// The auto-save is connected last. If it came first, filling the boxes with saved prompts would
// count as editing and write the same prompts straight back.
void MyWindow2::load_saved_prompts()
{
    load_saved_custom_prompts();
    load_saved_storage_path();
    setup_prompt_auto_save();
}

// The first loading attempt is put off by the delay from the options. The timer has the window as
// its context, so the call is dropped if the window is destroyed before then.
void MyWindow2::initial_local_model_autoload()
{
    _auto_load_model_thread = nullptr;
    QTimer::singleShot(m_options.autoLoadDelayMs, this, &MyWindow2::_auto_load_local_models);
}

// ----- showing the page ---------------------------------------------------------------------------------------

void MyWindow2::show_page3()
{
    // Looked up by object name, so the page also opens when no such container exists.
    if (auto* counter = findChild<QWidget*>(QStringLiteral("file_count_container")))
        counter->hide();
    // Refills a box that is empty although a prompt is remembered. Once auto-save is connected,
    // clearing the box by hand also clears the remembered prompt, so a deliberate deletion is not
    // undone here.
    if (!cached_values.page3_custom_prompt.isEmpty() && plainTextEdit_3->toPlainText().isEmpty())
        plainTextEdit_3->setPlainText(cached_values.page3_custom_prompt);

    // The NavPage value is used directly as the page index, so the enum and the order of the
    // stacked pages have to stay in step.
    stackedWidget->setCurrentIndex(static_cast<int>(NavPage::Settings));
    set_buttons();
    select_navigation_button(NavPage::Settings);

    btn_save->setStyleSheet(QStringLiteral("QPushButton{background:#1bb038;font:16px;color:#EBEBEB;border-radius: 4px;}"));
    for (QComboBox* box : { comboBox_model, comboBox }) {
        auto* popup = new QListView(box);
        popup->setStyleSheet(kPopupSheet);
        // The popup is the delegate's parent because setItemDelegate() does not take ownership;
        // without a parent the delegate would leak.
        popup->setItemDelegate(new ComboBoxDelegate(40, popup));
        box->setView(popup);
    }
    setup_multimodal_config();
}

// Builds the widget on the first visit to the page and returns at once on later ones. If its
// constructor throws, the pointer stays null, the page still opens, and the next visit tries
// again.
void MyWindow2::setup_multimodal_config()
{
    if (multimodal_config_widget)
        return;
    try {
        multimodal_config_widget = new MultimodalConfigWidget(this);
        multimodal_config_widget->hide();
        connect(multimodal_config_widget, &MultimodalConfigWidget::config_changed, this, &MyWindow2::on_multimodal_config_changed);
        // Has its own check because the indicator is held apart from the config widget and may
        // already exist.
        if (!performance_indicator) {
            performance_indicator = new PerformanceIndicator(this);
            performance_indicator->hide();
        }
        logger().info(QStringLiteral("多模态AI配置界面初始化完成"));
    } catch (...) {
        logger().error(QStringLiteral("设置多模态AI配置界面失败: ") + exceptionText());
    }
}

// ----- the model box ------------------------------------------------------------------------------------------

void MyWindow2::setup_model_combobox()
{
    // Rebuilds the entries in the current language while keeping the choice. The choice is carried
    // over by the item data, which does not change with the language, and not by the visible text
    // or the index.
    const bool english = language == TranslationManager::kEnglish;
    // Has to be read before clear() empties the box. On the first call the box has no entry yet,
    // so this gives "chatgpt" and the first entry ends up selected.
    const QString remembered = get_current_model_value();
    // Adding the first entry to an empty box makes it current, and unblocked that would reach
    // on_model_selection_changed() and could bring up the ChatGPT question. The handler does not
    // run for the final selection either, so callers update `_last_selected_model` themselves.
    const QSignalBlocker blocker(comboBox_model);
    comboBox_model->clear();
    comboBox_model->addItem(QStringLiteral("ChatGPT"), kChatgpt);
    comboBox_model->addItem(QStringLiteral("DeepSeek"), kDeepseek);
    comboBox_model->addItem(english ? QStringLiteral("Local Model") : QStringLiteral("本地模型"), kLocal);
    set_current_model_value(remembered);
}

// Takes the item data first and falls back to the visible text for entries that carry no data, so
// an entry "Qwen" without data gives "qwen". The result is never empty: no entry, no selection or
// an unknown text all give "chatgpt".
QString MyWindow2::get_current_model_value() const
{
    if (comboBox_model->count() == 0 || comboBox_model->currentIndex() < 0)
        return kChatgpt;
    const QString value = comboBox_model->currentData().toString();
    if (!value.isEmpty())
        return value;
    const QString text = comboBox_model->currentText();
    if (text == QStringLiteral("ChatGPT") || text == kChatgpt)
        return kChatgpt;
    if (text == QStringLiteral("DeepSeek") || text == kDeepseek)
        return kDeepseek;
    if (text == QStringLiteral("千问") || text == QStringLiteral("Qwen") || text == QStringLiteral("qwen"))
        return QStringLiteral("qwen");
    if (text == QStringLiteral("本地模型") || text == QStringLiteral("Local Model") || text == QStringLiteral("Local model"))
        return kLocal;
    return kChatgpt;
}

// Selects the first entry whose data equals the value. An unknown value selects the first entry,
// and an empty box is left alone. The index change is signalled, so a caller that does not want
// on_model_selection_changed() to run has to block the box.
void MyWindow2::set_current_model_value(const QString& value)
{
    for (int i = 0; i < comboBox_model->count(); ++i) {
        if (comboBox_model->itemData(i).toString() == value) {
            comboBox_model->setCurrentIndex(i);
            return;
        }
    }
    if (comboBox_model->count() > 0)
        comboBox_model->setCurrentIndex(0);
}

void MyWindow2::on_model_selection_changed(int /*index*/)
{
    try {
        QString value = get_current_model_value();
        // Asks only on a real change to ChatGPT. When ChatGPT was already the accepted choice, no
        // question appears.
        if (value == kChatgpt && _last_selected_model != kChatgpt) {
            const bool chinese = language == TranslationManager::kChinese;
            const auto answer = modal().ask(this, QMessageBox::Warning,
                chinese ? QStringLiteral("⚠️ 网络访问提醒") : QStringLiteral("⚠️ Network Access Warning"),
                chinese ? QStringLiteral("您选择了 ChatGPT 模型。\n\n重要提示：\n• ChatGPT 需要访问 OpenAI 官方服务器\n"
                                         "• 如果您所在地区无法直接访问 OpenAI，操作将会一直重试并最终失败\n"
                                         "• 请确认您可以正常访问 ChatGPT 服务\n"
                                         "• 如果无法访问，建议选择 DeepSeek 或本地模型\n\n确认继续使用 ChatGPT 吗？")
                        : QStringLiteral("You have selected the ChatGPT model.\n\nImportant Notice:\n"
                                         "• ChatGPT requires access to OpenAI's official servers\n"
                                         "• If you cannot access OpenAI directly, operations will keep retrying and "
                                         "eventually fail\n"
                                         "• Please confirm you can access ChatGPT services normally\n"
                                         "• If not accessible, consider using DeepSeek or Local Model instead\n\n"
                                         "Continue with ChatGPT?"),
                QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
            // Any answer but Yes takes the choice back. With "local" accepted before, choosing
            // ChatGPT and then No puts the box on the local model again, `value` becomes "local",
            // and the local-model fields stay visible.
            if (answer != QMessageBox::Yes) {
                // Without the blocker, putting the old entry back would run this handler again
                // from inside itself.
                const QSignalBlocker blocker(comboBox_model);
                set_current_model_value(_last_selected_model.isEmpty() ? kDeepseek : _last_selected_model);
                // Read again so that the lines below work with the restored model and not with the
                // refused one.
                value = get_current_model_value();
            }
        }
        // Set only after the question has been settled, because it is the value a later refusal
        // goes back to. The choice reaches the configuration only through save().
        _last_selected_model = value;
        const bool local = value == kLocal;
        toggle_config_fields_visibility(local);
        if (btn_test_local_model)
            btn_test_local_model->setVisible(local);
    } catch (...) {
        logger().error(QStringLiteral("Error handling model selection: ") + exceptionText());
    }
}

// Brings visibility in line with the selected model without asking anything and without touching
// `_last_selected_model`. If that fails, the fields are treated as for an online model and hidden.
void MyWindow2::check_initial_model_selection()
{
    try {
        const bool local = get_current_model_value() == kLocal;
        toggle_config_fields_visibility(local);
        if (btn_test_local_model)
            btn_test_local_model->setVisible(local);
    } catch (...) {
        logger().error(QStringLiteral("Error checking initial model selection: ") + exceptionText());
        toggle_config_fields_visibility(false);
        if (btn_test_local_model)
            btn_test_local_model->setVisible(false);
    }
}

// Shows or hides what belongs to a local model, each label together with its field. Hidden fields
// keep their text, and save() still reads them, the thread count included.
void MyWindow2::toggle_config_fields_visibility(bool show_fields)
{
    for (QWidget* widget : std::initializer_list<QWidget*> { label_12, lineEdit_api_server, label_13, lineEdit_api_key,
             label_14, lineEdit_model, label_test_path, lineEdit_test_path, label_thread_count, lineEdit_thread_count,
             btn_multimodal_ai, btn_video_plugin }) {
        // The pointer check allows a call while an extra button has not been created yet.
        if (widget)
            widget->setVisible(show_fields);
    }
}

// ----- save ---------------------------------------------------------------------------------------------------

void MyWindow2::save()
{
    try {
        const QString model = get_current_model_value();
        bool whole = false;
        // The whole text has to be a decimal integer that fits an int. "12a", "2.5", "0x10", an
        // empty field and an overflowing number all leave `whole` false; "0" and "-3" parse but
        // fail the range check.
        const int threads = lineEdit_thread_count->text().trimmed().toInt(&whole, 10);
        if (!whole || threads < 1) {
            modal().warn(this, QStringLiteral("输入错误"), QStringLiteral("线程数必须是大于0的整数！"));
            // Puts a valid value back but saves nothing, so the user has to press save again.
            lineEdit_thread_count->setText(QStringLiteral("10"));
            return;
        }
        // The parsed number, not the typed text, is stored and shown in the questions: " 08 "
        // becomes "8".
        const QString count = QString::number(threads);
        // For an online model the question comes from 16 threads on, so 15 passes without one. The
        // local limit further down is 30, and since the model is either local or not, at most one
        // of the two questions appears. Declining leaves the typed number in place and saves
        // nothing.
        if (model != kLocal && threads > 15) {
            const auto answer = modal().ask(this, QMessageBox::Question, QStringLiteral("线程数建议"),
                QStringLiteral("在线模型建议使用不超过15个线程，以获得最佳性能。\n您设置的") + count
                    + QStringLiteral("个线程可能会影响处理效率。\n是否继续使用") + count + QStringLiteral("个线程？"),
                QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
            if (answer != QMessageBox::Yes)
                return;
        }
        if (model == kLocal && threads > 30) {
            const auto answer = modal().ask(this, QMessageBox::Question, QStringLiteral("线程数建议"),
                QStringLiteral("建议线程数不超过30个以避免系统过载。\n您设置的") + count
                    + QStringLiteral("个线程可能会影响系统稳定性。\n是否继续使用") + count + QStringLiteral("个线程？"),
                QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
            if (answer != QMessageBox::Yes)
                return;
        }
        // The key may have been typed just now, so it is registered before the write, whose error
        // text is scrubbed before it is shown.
        SecretScrubber::registerSecret(lineEdit_api_key->text());
        // All the values go to the configuration in one call, after every check has passed, so a
        // declined question leaves the stored settings as they were. The language comes from the
        // box: index 1 gives "English", any other index "chinese".
        const Status saved = Common::configset({
            { QStringLiteral("localapiserver"), lineEdit_api_server->text() },
            { QStringLiteral("localapikey"), lineEdit_api_key->text() },
            { QStringLiteral("localmodel"), lineEdit_model->text() },
            { QStringLiteral("onlinemodel"), model.isEmpty() ? kChatgpt : model },
            { QStringLiteral("language"), comboBox->currentIndex() == 1 ? QStringLiteral("English") : QStringLiteral("chinese") },
            { QStringLiteral("tesseract"), lineEdit_test_path->text() },
            { QStringLiteral("thread_count"), count },
        });
        const bool chinese = language == TranslationManager::kChinese;
        if (!saved) {
            modal().critical(this, chinese ? QStringLiteral("错误") : QStringLiteral("Error"),
                SecretScrubber::scrub(saved.error().text()));
            return;
        }
        modal().inform(this, chinese ? QStringLiteral("提示") : QStringLiteral("info"),
            chinese ? QStringLiteral("保存成功！") : QStringLiteral("save successful!"));
    } catch (...) {
        // An exception is only logged, with the key scrubbed out; no box is shown for it, unlike
        // for a failed write.
        logger().error(QStringLiteral("❌ [Settings] 保存设置失败: ") + SecretScrubber::scrub(exceptionText()));
    }
}

// ----- extra buttons ------------------------------------------------------------------------------------------

void MyWindow2::create_test_local_model_button()
{
    // The label is chosen here and set again by update_ui_translations(), since
    // retext_settings_extra_buttons() does not handle this button.
    const bool chinese = language == TranslationManager::kChinese;
    btn_test_local_model = makeButton(page_5, "btn_test_local_model", QSize(100, 32),
        chinese ? QStringLiteral("测试连接") : QStringLiteral("Test"),
        QStringLiteral("QPushButton{background-color:#19AF39;color:#EBEBEB;font-size:14px;border-radius:4px;border:none;}\n"
                       "QPushButton:hover{background-color:#16973a;padding-bottom:2px;}\n"
                       "QPushButton:pressed{background-color:#148231;}\n"
                       "QPushButton:disabled{background-color:#666666;color:#999999;}"));
    // Between lineEdit_model and the row's spacer: take the spacer, add the button, put the spacer back.
    QLayoutItem* spacer = horizontalLayout_12->takeAt(2);
    horizontalLayout_12->addWidget(btn_test_local_model);
    // takeAt() hands the item over to the caller, so it has to go back into a layout or it would
    // leak. It gives null when the row has no third item, and then the button simply stays last.
    if (spacer)
        horizontalLayout_12->addItem(spacer);
    connect(btn_test_local_model, &QPushButton::clicked, this, &MyWindow2::test_local_model_connection);
}

void MyWindow2::create_video_plugin_button()
{
    btn_video_plugin = makeButton(page_5, "btn_video_plugin", QSize(140, 32), QString(),
        QStringLiteral("QPushButton{background-color:#ff6b35;color:#EBEBEB;font-size:14px;border-radius:4px;border:none;}\n"
                       "QPushButton:hover{background-color:#ff5520;padding-bottom:2px;}\n"
                       "QPushButton:pressed{background-color:#e04a1a;}"));
    horizontalLayout_15->addWidget(btn_video_plugin);
    connect(btn_video_plugin, &QPushButton::clicked, this, &MyWindow2::open_video_plugin_dialog);
    // The button was created without a text; this call labels it along with the other extra
    // buttons that exist by now.
    retext_settings_extra_buttons();
}

void MyWindow2::create_log_button()
{
    btn_view_log = makeButton(page_5, "btn_view_log", QSize(100, 32), QString(),
        QStringLiteral("QPushButton{background-color:#6c757d;color:white;font-size:13px;font-weight:500;"
                       "border-radius:4px;border:none;}\n"
                       "QPushButton:hover{background-color:#5a6268;}\n"
                       "QPushButton:pressed{background-color:#4e555b;}"));
    horizontalLayout_15->addWidget(btn_view_log);
    connect(btn_view_log, &QPushButton::clicked, this, &MyWindow2::open_log_folder);
    retext_settings_extra_buttons();
}

void MyWindow2::create_credentials_button()
{
    // The button is not among the widgets that toggle_config_fields_visibility() hides, so the
    // credentials stay reachable when an online model is selected.
    btn_credentials = makeButton(page_5, "btn_credentials", QSize(120, 32), QString(),
        QStringLiteral("QPushButton{background-color:#1B1C1B;color:#EBEBEB;font-size:13px;border-radius:4px;"
                       "border:1px solid #3B3C3B;}\n"
                       "QPushButton:hover{border-color:#19AF39;}"));
    horizontalLayout_15->addWidget(btn_credentials);
    connect(btn_credentials, &QPushButton::clicked, this, &MyWindow2::open_credentials_dialog);
    retext_settings_extra_buttons();
}

// Used both when a button is created and when the language changes, so each text is kept in one
// place. The pointer checks are needed because the first calls come while some of the buttons do
// not exist yet.
void MyWindow2::retext_settings_extra_buttons()
{
    const bool chinese = language == TranslationManager::kChinese;
    if (btn_multimodal_ai)
        btn_multimodal_ai->setText(chinese ? QStringLiteral("🤖 多模态AI") : QStringLiteral("🤖 Multimodal AI"));
    if (btn_video_plugin)
        btn_video_plugin->setText(chinese ? QStringLiteral("🎬 视频处理插件") : QStringLiteral("🎬 Video Plugin"));
    if (btn_view_log) {
        btn_view_log->setText(chinese ? QStringLiteral("📋 查看日志") : QStringLiteral("📋 View Log"));
        btn_view_log->setToolTip(chinese ? QStringLiteral("点击打开日志文件夹") : QStringLiteral("Click to open log folder"));
    }
    if (btn_credentials) {
        btn_credentials->setText(chinese ? QStringLiteral("🔑 服务商凭据") : QStringLiteral("🔑 Credentials"));
        btn_credentials->setToolTip(chinese ? QStringLiteral("填写各服务商的地址、密钥和模型")
                                            : QStringLiteral("Enter each provider's address, key and model"));
    }
}

// Runs modally from the stack. The language is handed over when the dialog opens, and nothing is
// read back from the dialog here.
void MyWindow2::open_credentials_dialog()
{
    ProviderCredentialsDialog dialog(modal(), language, this);
    dialog.exec();
}

// ----- vision settings ----------------------------------------------------------------------------------------

void MyWindow2::create_multimodal_ai_button()
{
    btn_multimodal_ai = makeButton(page_5, "btn_multimodal_ai", QSize(120, 32), QString(),
        QStringLiteral("QPushButton{background-color:#007acc;color:#EBEBEB;font-size:14px;border-radius:4px;border:none;}\n"
                       "QPushButton:hover{background-color:#005a9e;padding-bottom:2px;}\n"
                       "QPushButton:pressed{background-color:#004578;}"));
    horizontalLayout_15->addWidget(btn_multimodal_ai);
    connect(btn_multimodal_ai, &QPushButton::clicked, this, &MyWindow2::open_multimodal_settings);
    retext_settings_extra_buttons();
}

void MyWindow2::open_multimodal_settings()
{
    try {
        MultimodalSettingsDialog dialog(modal(), this);
        // Connected before the dialog runs, because the signal can come while it is still open.
        connect(&dialog, &MultimodalSettingsDialog::settings_saved, this, &MyWindow2::on_multimodal_settings_saved);
        // A runner given in the options replaces exec(); its result is compared with
        // QDialog::Accepted in the same way.
        const int result = m_options.multimodalSettingsRunner ? m_options.multimodalSettingsRunner(dialog) : dialog.exec();
        if (result == QDialog::Accepted)
            logger().info(QStringLiteral("多模态AI设置窗口已关闭"));
    } catch (...) {
        // Scrubbed once and then used for both the log and the box, so neither shows a registered
        // key.
        const QString error = SecretScrubber::scrub(exceptionText());
        logger().error(QStringLiteral("打开多模态AI设置失败: ") + error);
        modal().critical(this, QStringLiteral("错误"), QStringLiteral("无法打开多模态AI设置：\n") + error);
    }
}

void MyWindow2::on_multimodal_settings_saved(const QVariantMap&)
{
    // Only confirms the save to the user; the map that comes with the signal is not read.
    const bool chinese = language == TranslationManager::kChinese;
    try {
        // The map names neither providers nor a budget: the window's own service stays as it is.
        logger().info(QStringLiteral("多模态AI设置已应用"));
        modal().inform(this, chinese ? QStringLiteral("设置已保存") : QStringLiteral("Settings Saved"),
            chinese ? QStringLiteral("多模态AI设置已成功保存并应用！")
                    : QStringLiteral("Multimodal AI settings have been saved and applied!"));
    } catch (...) {
        const QString error = SecretScrubber::scrub(exceptionText());
        logger().error(QStringLiteral("应用多模态AI设置失败: ") + error);
        modal().critical(this, QStringLiteral("错误"), QStringLiteral("应用设置时出错：\n") + error);
    }
}

// Applies a change to the running service and the budget first and then stores it. The keys come
// as a map from provider name to clear text, inside the `api_keys` entry.
void MyWindow2::on_multimodal_config_changed(const QVariantMap& config)
{
    try {
        const QVariantMap keys = config.value(QStringLiteral("api_keys")).toMap();
        for (auto it = keys.cbegin(); it != keys.cend(); ++it) {
            // An empty key is not passed on, so the service keeps the one it was given earlier.
            // _save_multimodal_config() does write empty keys, so the file and the running service
            // can differ until the next start.
            if (!it.value().toString().isEmpty())
                multimodal_service->set_api_key(it.key(), it.value().toString());
        }
        // A map without a budget sets the limit to 50.0; it does not keep the limit set before.
        cost_controller->set_budget_limit(config.value(QStringLiteral("budget_limit"), 50.0).toDouble());
        // Catches and logs its own failures, so the changes applied above stay in force when the
        // file cannot be written.
        _save_multimodal_config(config);
        logger().info(QStringLiteral("多模态AI配置已更新: ") + config.value(QStringLiteral("provider")).toString());
    } catch (...) {
        logger().error(QStringLiteral("更新多模态AI配置失败: ") + SecretScrubber::scrub(exceptionText()));
    }
}

QString MyWindow2::multimodal_config_path() const
{
    return QDir(home_dot_dir()).filePath(QStringLiteral("multimodal_config.json"));
}

namespace {

// The only provider names written to the file. A key given under any other name is left out, and a
// name with no key given is written from an empty text, so each save has the same four entries.
const char* const kWindowVisionProviders[] = {"claude", "gpt4_vision", "gemini_pro", "wenxin"};

} // namespace

// Builds the whole document in memory and writes it in one step at the end. If protecting one key
// fails, the save stops before the file is touched, and the failure is logged and not passed to
// the caller.
void MyWindow2::_save_multimodal_config(const QVariantMap& config)
{
    try {
        nlohmann::ordered_json keys = nlohmann::ordered_json::object();
        const QVariantMap given = config.value(QStringLiteral("api_keys")).toMap();
        for (const char* provider : kWindowVisionProviders) {
            const QString clear = given.value(QString::fromLatin1(provider)).toString();
            // Registered before protect() is called, so that an error from there can be scrubbed
            // in the catch block.
            SecretScrubber::registerSecret(clear);
            const Result<QString> stored = KeyProtector::protect(clear);
            if (!stored)
                throw stored.error();
            keys[provider] = stored.value().toStdString();
        }
        // ordered_json keeps the order of insertion, so the entries stand in the file in the order
        // given here. The fallback values match the defaults in _load_multimodal_config(); change
        // both together.
        nlohmann::ordered_json document = nlohmann::ordered_json::object();
        document["provider"] = config.value(QStringLiteral("provider"), QStringLiteral("claude")).toString().toStdString();
        document["api_keys"] = keys;
        document["budget_limit"] = config.value(QStringLiteral("budget_limit"), 50.0).toDouble();
        document["max_images_per_batch"] = config.value(QStringLiteral("max_images_per_batch"), 100).toInt();
        document["quality_level"] = config.value(QStringLiteral("quality_level"), QStringLiteral("标准")).toString().toStdString();
        document["smart_routing"] = config.value(QStringLiteral("smart_routing"), true).toBool();
        document["enable_cache"] = config.value(QStringLiteral("enable_cache"), true).toBool();
        document["fallback_ocr"] = config.value(QStringLiteral("fallback_ocr"), true).toBool();
        const QString path = multimodal_config_path();
        // The folder may not exist on a first run, and it has to be there before the file can be
        // written into it.
        QDir().mkpath(QFileInfo(path).absolutePath());
        AtomicWriteOptions options;
        // Octal: the owner may read and write, everybody else gets no access, because the file
        // holds the provider keys.
        options.permissions = 0600;
        const Status written = writeFileAtomically(path, QByteArray::fromStdString(document.dump(2)), options);
        if (!written)
            throw written.error();
        logger().info(QStringLiteral("多模态AI配置已保存"));
    } catch (...) {
        logger().error(QStringLiteral("保存多模态AI配置失败: ") + SecretScrubber::scrub(exceptionText()));
    }
}

// Without a file the defaults below are returned. With a readable file the result holds just what
// the file contains and is not merged with the defaults, so a caller has to expect missing
// entries. Any failure, even one key that cannot be unprotected, gives the defaults as a whole and
// a line in the log.
QVariantMap MyWindow2::_load_multimodal_config()
{
    QVariantMap config{{QStringLiteral("provider"), QStringLiteral("claude")},
                       {QStringLiteral("api_keys"), QVariantMap()},
                       {QStringLiteral("budget_limit"), 50.0},
                       {QStringLiteral("max_images_per_batch"), 100},
                       {QStringLiteral("quality_level"), QStringLiteral("标准")},
                       {QStringLiteral("smart_routing"), true},
                       {QStringLiteral("enable_cache"), true},
                       {QStringLiteral("fallback_ocr"), true}};
    try {
        const QString path = multimodal_config_path();
        if (!QFileInfo::exists(path))
            return config;
        const Result<QByteArray> bytes = readWholeFile(path);
        if (!bytes)
            throw bytes.error();
        const nlohmann::json document = nlohmann::json::parse(bytes.value().toStdString());
        // Text such as `[1]` or `5` is valid JSON and passes the parser, so the type has to be
        // checked before the entries are walked.
        if (!document.is_object())
            throw Error(QStringLiteral("JSONDecodeError"), QStringLiteral("not a JSON object"));
        QVariantMap read;
        for (auto it = document.begin(); it != document.end(); ++it) {
            if (it.key() == "api_keys" && it->is_object()) {
                QVariantMap keys;
                for (auto key = it->begin(); key != it->end(); ++key) {
                    // A key that is not a string is skipped and the rest are still read, whereas a
                    // string that cannot be unprotected ends the load.
                    if (!key->is_string())
                        continue;
                    const Result<QString> clear = KeyProtector::unprotect(QString::fromStdString(key->get<std::string>()));
                    if (!clear)
                        throw clear.error();
                    keys.insert(QString::fromStdString(key.key()), clear.value());
                }
                read.insert(QStringLiteral("api_keys"), keys);
            } else {
                // The order of the type checks matters: is_number() is true for integers too, so
                // the integer check has to come first. 100 is read as an int and 50.5 as a double.
                // Null, arrays and nested objects match no branch and are dropped.
                if (it->is_string())
                    read[QString::fromStdString(it.key())] = QString::fromStdString(it->get<std::string>());
                else if (it->is_boolean())
                    read[QString::fromStdString(it.key())] = it->get<bool>();
                else if (it->is_number_integer())
                    read[QString::fromStdString(it.key())] = it->get<int>();
                else if (it->is_number())
                    read[QString::fromStdString(it.key())] = it->get<double>();
            }
        }
        return read;
    } catch (...) {
        logger().error(QStringLiteral("加载多模态AI配置失败: ") + SecretScrubber::scrub(exceptionText()));
        return config;
    }
}

// ----- built-in models ----------------------------------------------------------------------------------------

void MyWindow2::_auto_load_local_models()
{
    try {
        // Each condition up to the log line ends the attempt quietly: no runtime, no saved record,
        // no usable path. Nothing is logged for them, because having no model to load is a normal
        // start.
        const LocalModelRuntime runtime = m_options.localModelRuntime.resolved();
        if (!runtime.runtime_available())
            return;
        const auto record = runtime.text_model->load_config();
        if (!record)
            return;
        const auto path = record->find("model_path");
        // Evaluated from left to right: the iterator is tested before it is dereferenced, and the
        // type before the value is read as a string. The last test covers a model file that was
        // moved or deleted after it was recorded.
        if (path == record->end() || !path->is_string() || !QFileInfo::exists(QString::fromStdString(path->get<std::string>())))
            return;
        logger().info(QStringLiteral("🤖 检测到上次加载的模型配置，启动自动加载..."));
        const bool chinese = language == TranslationManager::kChinese;
        statusBar()->showMessage(chinese ? QStringLiteral("🤖 正在自动加载上次使用的本地模型...")
                                         : QStringLiteral("🤖 Auto-loading last used local model..."),
            10000);
        auto* thread = new AutoLoadModelThread(*runtime.text_model, *runtime.vision_model);
        // The connections are made before start(), so no early signal is lost. They are queued so
        // that the slots run in the window's thread, the only one that may touch widgets.
        connect(thread, &AutoLoadModelThread::text_model_loaded, this, &MyWindow2::_on_auto_text_model_loaded, Qt::QueuedConnection);
        connect(thread, &AutoLoadModelThread::vision_model_loaded, this, &MyWindow2::_on_auto_vision_model_loaded, Qt::QueuedConnection);
        connect(thread, &AutoLoadModelThread::status_message, this,
            [this](const QString& text) { statusBar()->showMessage(text, 5000); }, Qt::QueuedConnection);
        _auto_load_model_thread = thread;
        thread->start();
    } catch (...) {
        logger().warning(QStringLiteral("自动加载模型初始化失败: ") + exceptionText());
    }
}

namespace {

// Gives the file name for display: "/models/a.gguf" becomes "a.gguf", and an empty path gives the
// fallback.
QString builtinModelName(const QString& path, const QString& fallback)
{
    return path.isEmpty() ? fallback : QFileInfo(path).fileName();
}

} // namespace

// Reports a model loaded at start and, where that fits, fills the connection fields. It changes
// only the widgets; unlike _on_builtin_model_loaded() it writes nothing to the configuration.
void MyWindow2::_on_auto_text_model_loaded(const QString& path)
{
    const QString name = builtinModelName(path, QStringLiteral("local"));
    logger().info(QStringLiteral("🤖 文本模型已自动加载: ") + path);
    const QString server = lineEdit_api_server->text().trimmed();
    // A server address the user entered is kept. The fields are filled only if the local model is
    // selected and the server field is empty or already has the built-in address.
    if (get_current_model_value() == kLocal && (server == kBuiltinAddress || server.isEmpty())) {
        lineEdit_api_server->setText(kBuiltinAddress);
        lineEdit_api_key->setText(QStringLiteral("builtin"));
        lineEdit_model->setText(name);
    }
    const bool chinese = language == TranslationManager::kChinese;
    statusBar()->showMessage(chinese ? QStringLiteral("✅ 文本模型已自动加载: ") + name : QStringLiteral("✅ Text model auto-loaded: ") + name,
        5000);
}

// Only reports the model. The connection fields belong to the text model, so they are not changed
// here.
void MyWindow2::_on_auto_vision_model_loaded(const QString& path)
{
    const QString name = builtinModelName(path, QStringLiteral("视觉模型"));
    logger().info(QStringLiteral("👁 视觉模型已自动加载: ") + path);
    const bool chinese = language == TranslationManager::kChinese;
    statusBar()->showMessage(
        chinese ? QStringLiteral("✅ 视觉模型已自动加载: ") + name : QStringLiteral("✅ Vision model auto-loaded: ") + name, 5000);
}

// This button stays visible for online models as well, so a built-in model can be loaded while
// ChatGPT or DeepSeek is selected.
void MyWindow2::create_local_model_manage_button()
{
    const bool chinese = language == TranslationManager::kChinese;
    btn_local_model_manage = makeButton(page_5, "btn_local_model_manage", QSize(130, 32),
        chinese ? QStringLiteral("🤖 本地模型") : QStringLiteral("🤖 Local Model"),
        QStringLiteral("QPushButton{background-color:#9b59b6;color:#EBEBEB;font-size:14px;border-radius:4px;border:none;}\n"
                       "QPushButton:hover{background-color:#8e44ad;padding-bottom:2px;}\n"
                       "QPushButton:pressed{background-color:#7d3c98;}"));
    btn_local_model_manage->setToolTip(chinese ? QStringLiteral("下载并管理内置本地AI模型（无需Ollama）")
                                               : QStringLiteral("Download and manage built-in local AI models (no Ollama needed)"));
    horizontalLayout_15->addWidget(btn_local_model_manage);
    connect(btn_local_model_manage, &QPushButton::clicked, this, &MyWindow2::open_local_model_dialog);
}

void MyWindow2::open_local_model_dialog()
{
    try {
        // On the heap as the window's child: it outlives its threads and deletes itself after the last one.
        auto* dialog = new LocalModelDialog(modal(), this, m_options.localModelRuntime);
        // Connected before the dialog runs, so a model loaded while it is open reaches the
        // settings fields at once.
        connect(dialog, &LocalModelDialog::model_loaded, this, &MyWindow2::_on_builtin_model_loaded);
        connect(dialog, &LocalModelDialog::vision_model_loaded, this, &MyWindow2::_on_builtin_vision_model_loaded);
        if (m_options.localModelDialogRunner)
            m_options.localModelDialogRunner(*dialog);
        else
            dialog->exec();
        // From here on the dialog sees to its own deletion, so the pointer must not be used again.
        dialog->dispose();
        _check_builtin_model_status();
    } catch (...) {
        const QString error = SecretScrubber::scrub(exceptionText());
        logger().error(QStringLiteral("打开本地模型管理对话框失败: ") + error);
        modal().critical(this, QStringLiteral("错误"), QStringLiteral("无法打开本地模型管理对话框：\n") + error);
    }
}

// Fills the connection fields after the model dialog has closed, if a text model is loaded, the
// local model is selected and the server field is empty. A server field with any text in it, the
// built-in address included, is left alone.
void MyWindow2::_check_builtin_model_status()
{
    try {
        LocalModel& model = *m_options.localModelRuntime.resolved().text_model;
        if (!model.is_loaded() || get_current_model_value() != kLocal || !lineEdit_api_server->text().trimmed().isEmpty())
            return;
        lineEdit_api_server->setText(kBuiltinAddress);
        lineEdit_api_key->setText(QStringLiteral("builtin"));
        // A loaded model that gives no path is entered under the name "local".
        lineEdit_model->setText(builtinModelName(model.get_model_path().value_or(QString()), QStringLiteral("local")));
        logger().info(QStringLiteral("🤖 检测到内置模型已加载，自动填充API配置"));
    } catch (...) {
        // Logged at debug level only: a failure here just means that the fields are not filled in
        // automatically.
        logger().debug(QStringLiteral("检查内置模型状态时出错: ") + exceptionText());
    }
}

// Loading a model in the dialog is taken as choosing it. The fields are therefore overwritten
// whatever they contain, the model box is set to the local model, and the settings are stored
// without a press of the save button.
void MyWindow2::_on_builtin_model_loaded(const QString& path)
{
    logger().info(QStringLiteral("内置本地模型已加载: ") + path);
    const QString name = builtinModelName(path, QStringLiteral("local"));
    lineEdit_api_server->setText(kBuiltinAddress);
    lineEdit_api_key->setText(QStringLiteral("builtin"));
    lineEdit_model->setText(name);
    {
        // Keeps on_model_selection_changed() from running for a change the program makes itself.
        // The inner block ends the blocking right after the index is set.
        const QSignalBlocker blocker(comboBox_model);
        // findData() gives -1 when the box has no such entry; the selection then stays as it is.
        const int local = comboBox_model->findData(kLocal);
        if (local >= 0)
            comboBox_model->setCurrentIndex(local);
    }
    const QString threads = lineEdit_thread_count->text().trimmed();
    // Writes the same seven entries as save(), so an entry added there belongs here as well. An
    // empty thread field is stored as 4, and the language is taken from its box by index.
    const Status saved = Common::configset({{QStringLiteral("localapiserver"), kBuiltinAddress},
        {QStringLiteral("localapikey"), QStringLiteral("builtin")},
        {QStringLiteral("localmodel"), name},
        {QStringLiteral("onlinemodel"), kLocal},
        {QStringLiteral("language"), comboBox->currentIndex() == 1 ? QStringLiteral("English") : QStringLiteral("chinese")},
        {QStringLiteral("tesseract"), lineEdit_test_path->text()},
        {QStringLiteral("thread_count"), threads.isEmpty() ? QStringLiteral("4") : threads}});
    if (saved)
        logger().info(QStringLiteral("🤖 内置本地模型配置已自动保存"));
    else
        logger().warning(QStringLiteral("自动保存配置失败: ") + saved.error().text());
    const bool chinese = language == TranslationManager::kChinese;
    statusBar()->showMessage(chinese ? QStringLiteral("✅ 内置本地模型已加载并配置完成，可以直接使用")
                                     : QStringLiteral("✅ Built-in local model loaded and configured, ready to use"),
        5000);
}

// Tells the user about the vision model; neither the fields nor the configuration change.
void MyWindow2::_on_builtin_vision_model_loaded(const QString& path)
{
    logger().info(QStringLiteral("📷 内置视觉模型已加载: ") + path);
    const QString name = builtinModelName(path, QStringLiteral("视觉模型"));
    const bool chinese = language == TranslationManager::kChinese;
    statusBar()->showMessage(chinese ? QStringLiteral("📷 视觉模型 %1 已加载，图片识别将自动使用").arg(name)
                                     : QStringLiteral("📷 Vision model %1 loaded, will auto-recognize images").arg(name),
        5000);
}

// ----- connection test ----------------------------------------------------------------------------------------

void MyWindow2::test_local_model_connection()
{
    // Reads the fields as they stand on the page, so unsaved values can be tried out. The built-in
    // address is tested directly in this call, any other server in a thread of its own, and both
    // ways end in on_test_result().
    const bool chinese = language == TranslationManager::kChinese;
    const QString server = lineEdit_api_server->text().trimmed();
    const QString key = lineEdit_api_key->text().trimmed();
    const QString model = lineEdit_model->text().trimmed();
    SecretScrubber::registerSecret(key);

    // Checked ahead of the empty-field tests, because the built-in model can be tested without a
    // model name.
    if (server == kBuiltinAddress) {
        btn_test_local_model->setEnabled(false);
        btn_test_local_model->setText(chinese ? QStringLiteral("测试中...") : QStringLiteral("Testing..."));
        try {
            const ConnectionTestResult result = test_builtin_model();
            on_test_result(result.success, result.message);
        } catch (...) {
            // An exception becomes a failed result, so the button disabled above is enabled again
            // in this case too.
            on_test_result(false, exceptionText());
        }
        return;
    }
    if (server.isEmpty()) {
        if (chinese)
            modal().warn(this, QStringLiteral("警告"),
                QStringLiteral("请输入API服务器地址\n\n如果您已在「本地模型」中加载了内置模型，\n请点击「本地模型」按钮重新加载。"));
        else
            modal().warn(this, QStringLiteral("Warning"), QStringLiteral("Please enter API server address"));
        return;
    }
    // The server and the model name are required; the key may be empty, and no message is shown
    // for that.
    if (model.isEmpty()) {
        modal().warn(this, chinese ? QStringLiteral("警告") : QStringLiteral("Warning"),
            chinese ? QStringLiteral("请输入模型名称") : QStringLiteral("Please enter model name"));
        return;
    }

    // Stays disabled until on_test_result() runs, so a second click cannot start another test in
    // the meantime.
    btn_test_local_model->setEnabled(false);
    btn_test_local_model->setText(chinese ? QStringLiteral("测试中...") : QStringLiteral("Testing..."));
    // The thread deletes itself when it has finished; an earlier test still running is left to finish.
    auto* thread = new TestConnectionThread(server, key, model);
    // Queued, because the result is sent from the test thread while the slot opens message boxes
    // and changes the button.
    connect(thread, &TestConnectionThread::test_result, this, &MyWindow2::on_test_result, Qt::QueuedConnection);
    test_thread = thread;
    thread->start();
}

// Common end of both kinds of test. The message is used only on failure; a success shows a fixed
// text.
void MyWindow2::on_test_result(bool success, const QString& message)
{
    const bool chinese = language == TranslationManager::kChinese;
    // The button is restored before a message box opens, since the box holds up the rest of the
    // method until it is closed.
    if (btn_test_local_model) {
        btn_test_local_model->setEnabled(true);
        btn_test_local_model->setText(chinese ? QStringLiteral("测试连接") : QStringLiteral("Test"));
    }
    if (success) {
        modal().inform(this, chinese ? QStringLiteral("测试成功") : QStringLiteral("Test Successful"),
            chinese ? QStringLiteral("本地模型连接测试成功！\n配置信息正确，可以正常使用。")
                    : QStringLiteral("Local model connection test successful!\nConfiguration is correct and ready to use."));
        return;
    }
    // A provider may echo the key or the Authorization header: only those are removed.
    const QString shown = SecretScrubber::scrub(message);
    logger().warning(QStringLiteral("❌ [Settings] 本地模型连接测试失败: ") + shown);
    modal().critical(this, chinese ? QStringLiteral("测试失败") : QStringLiteral("Test Failed"),
        (chinese ? QStringLiteral("本地模型连接测试失败。\n\n错误信息：")
                 : QStringLiteral("Local model connection test failed.\n\nError message: "))
            + shown);
}

// ----- video plug-in and logs ---------------------------------------------------------------------------------

void MyWindow2::open_video_plugin_dialog()
{
    try {
        // An opener given in the options takes the place of the installer dialog.
        if (m_options.videoPluginOpener)
            m_options.videoPluginOpener(this);
        else
            open_video_plugin_installer(this);
    } catch (...) {
        const QString text = exceptionText();
        logger().error(QStringLiteral("打开视频插件对话框失败: ") + text);
        modal().critical(this, QStringLiteral("错误"), QStringLiteral("无法打开视频插件对话框：\n") + text);
    }
}

void MyWindow2::open_log_folder()
{
    const bool chinese = language == TranslationManager::kChinese;
    try {
        const LogPaths paths = get_log_paths();
        QString folder = paths.log_dir;
        // When the log folder is not set or is not an existing directory, the folder of the crash
        // log is tried: "/x/y/crash.log" gives "/x/y".
        if (folder.isEmpty() || !QFileInfo(folder).isDir())
            folder = QFileInfo(paths.crash_log).absolutePath();
        // Tested again because the fallback folder may not exist either. In that case the warning
        // at the end names the folder that was tried last.
        if (!folder.isEmpty() && QFileInfo(folder).isDir()) {
            // The opener returns whether the folder was opened. One given in the options replaces
            // the xdg-open call.
            const auto opener = m_options.openFolder ? m_options.openFolder : openWithXdgOpen;
            if (!opener(folder)) {
                // No file manager took it: the path, in a box its text can be copied from, is the way there.
                logger().error(QStringLiteral("打开日志文件夹失败: 文件管理器未能打开 ") + folder);
                modal().critical(this, chinese ? QStringLiteral("错误") : QStringLiteral("Error"),
                    (chinese ? QStringLiteral("无法打开日志文件夹：\n") : QStringLiteral("Failed to open log folder:\n")) + folder);
                return;
            }
            logger().info(QStringLiteral("已打开日志文件夹: ") + folder);
            return;
        }
        modal().warn(this, chinese ? QStringLiteral("提示") : QStringLiteral("Notice"),
            (chinese ? QStringLiteral("日志文件夹不存在：\n") : QStringLiteral("Log folder does not exist:\n")) + folder);
    } catch (...) {
        const QString text = exceptionText();
        logger().error(QStringLiteral("打开日志文件夹失败: ") + text);
        modal().critical(this, chinese ? QStringLiteral("错误") : QStringLiteral("Error"),
            (chinese ? QStringLiteral("无法打开日志文件夹：\n") : QStringLiteral("Failed to open log folder:\n")) + text);
    }
}

void MyWindow2::show_log_info_dialog()
{
    try {
        const bool chinese = language == TranslationManager::kChinese;
        const LogPaths paths = get_log_paths();
        const QString unknown = chinese ? QStringLiteral("未知") : QStringLiteral("Unknown");
        // The text is shown as rich text, so a path has to be escaped; a "<" in a folder name
        // would otherwise be read as the start of a tag. An empty path is shown as unknown.
        auto shown = [&](const QString& path) { return path.isEmpty() ? unknown : path.toHtmlEscaped(); };
        const QString text = (chinese ? QStringLiteral("<b>应用日志：</b>") : QStringLiteral("<b>App log:</b> "))
            + shown(paths.app_log) + QStringLiteral("<br>")
            + (chinese ? QStringLiteral("<b>崩溃日志：</b>") : QStringLiteral("<b>Crash log:</b> ")) + shown(paths.crash_log)
            + QStringLiteral("<br>") + (chinese ? QStringLiteral("<b>日志文件夹：</b>") : QStringLiteral("<b>Log folder:</b> "))
            + shown(paths.log_dir);
        const int choice = modal().choose(this, QMessageBox::Information,
            chinese ? QStringLiteral("日志信息") : QStringLiteral("Log Information"), text,
            { { chinese ? QStringLiteral("打开日志文件夹") : QStringLiteral("Open Log Folder"), QMessageBox::AcceptRole },
                { chinese ? QStringLiteral("关闭") : QStringLiteral("Close"), QMessageBox::RejectRole } });
        // 0 is the first entry of the list above, the one that opens the folder. Changing the
        // order of the entries means changing this number.
        if (choice == 0)
            open_log_folder();
    } catch (...) {
        logger().error(QStringLiteral("显示日志信息对话框失败: ") + exceptionText());
    }
}

// ----- prompts and output folder ------------------------------------------------------------------------------

void MyWindow2::load_saved_custom_prompts()
{
    // Loads the three prompts into `cached_values` and then into their boxes. If the load fails,
    // both stay as they are.
    const auto prompts = Common::load_custom_prompts();
    if (!prompts) {
        qWarning("%s", qUtf8Printable(QStringLiteral("加载提示词失败: ") + prompts.error().text()));
        return;
    }
    cached_values.page1_custom_prompt = prompts.value().value(QStringLiteral("page1_custom_prompt"));
    cached_values.page2_custom_prompt = prompts.value().value(QStringLiteral("page2_custom_prompt"));
    cached_values.page3_custom_prompt = prompts.value().value(QStringLiteral("page3_custom_prompt"));
    const std::pair<QPlainTextEdit*, QString> boxes[] = {
        { plainTextEdit, cached_values.page1_custom_prompt },
        { plainTextEdit_2, cached_values.page2_custom_prompt },
        { plainTextEdit_3, cached_values.page3_custom_prompt },
    };
    for (const auto& [box, prompt] : boxes) {
        // Text already in a box wins over the saved prompt; only an empty box is filled.
        if (!prompt.isEmpty() && box->toPlainText().isEmpty())
            box->setPlainText(prompt);
    }
}

void MyWindow2::load_saved_storage_path()
{
    const auto path = Common::load_storage_path();
    if (!path) {
        qWarning("%s", qUtf8Printable(QStringLiteral("加载存储路径失败: ") + path.error().text()));
        return;
    }
    // An empty path means that no folder was saved, so neither the remembered path nor the field
    // is touched.
    if (path.value().isEmpty())
        return;
    cached_values.storage_path = path.value();
    if (lineEdit->text().isEmpty())
        lineEdit->setText(path.value());
}

void MyWindow2::setup_prompt_auto_save()
{
    // textChanged comes for every edit, and also when the program sets the text, so each change is
    // written at once and there is no separate save step for prompts.
    connect(plainTextEdit, &QPlainTextEdit::textChanged, this, &MyWindow2::save_page1_prompt);
    connect(plainTextEdit_2, &QPlainTextEdit::textChanged, this, &MyWindow2::save_page2_prompt);
    connect(plainTextEdit_3, &QPlainTextEdit::textChanged, this, &MyWindow2::save_page3_prompt);
}

void MyWindow2::save_page1_prompt()
{
    // Only this page's prompt is refreshed from its box. The save below writes all three and takes
    // the other two from `cached_values`.
    cached_values.page1_custom_prompt = plainTextEdit->toPlainText();
    save_current_prompts_to_config();
}

void MyWindow2::save_page2_prompt()
{
    cached_values.page2_custom_prompt = plainTextEdit_2->toPlainText();
    save_current_prompts_to_config();
}

void MyWindow2::save_page3_prompt()
{
    cached_values.page3_custom_prompt = plainTextEdit_3->toPlainText();
    save_current_prompts_to_config();
}

// The prompts are stored together, so `cached_values` has to hold the saved ones before the first
// edit; load_saved_prompts() sees to that by loading before it connects the boxes.
void MyWindow2::save_current_prompts_to_config()
{
    const Status saved = Common::save_custom_prompts(
        cached_values.page1_custom_prompt, cached_values.page2_custom_prompt, cached_values.page3_custom_prompt);
    if (!saved)
        qWarning("%s", qUtf8Printable(QStringLiteral("保存提示词失败: ") + saved.error().text()));
}

// ----- language switch ----------------------------------------------------------------------------------------

void MyWindow2::on_language_changed(int index)
{
    try {
        const QString chosen = index == 0 ? TranslationManager::kChinese : TranslationManager::kEnglish;
        // Set before the manager is told, because the re-texting that its signal starts reads this
        // member in initdata() and retext_settings_extra_buttons().
        language = chosen;
        translation_manager().set_language(chosen); // re-texts the window through language_changed
        save_language_preference(translation_manager().get_current_language());
        // The entry for the local model has a text in each language, so the box is rebuilt; the
        // selected model stays the same.
        setup_model_combobox();
        // The rebuild ran with signals blocked, so the accepted value is brought in line here.
        _last_selected_model = get_current_model_value();
        update_ui_translations();
        if (btn_test_local_model)
            btn_test_local_model->setText(chosen == TranslationManager::kChinese ? QStringLiteral("测试连接") : QStringLiteral("Test"));
        logger().info(QStringLiteral("Language changed to: ") + chosen);
    } catch (...) {
        logger().error(QStringLiteral("Error changing language: ") + exceptionText());
    }
}

// Writes the language to its own small file in the program's home folder, apart from the
// `language` entry that save() puts into the configuration. Only the two known languages are
// accepted; anything else is logged and the file keeps its content.
void MyWindow2::save_language_preference(const QString& chosen)
{
    if (chosen != TranslationManager::kChinese && chosen != TranslationManager::kEnglish) {
        logger().error(QStringLiteral("Invalid language to save: ") + chosen);
        return;
    }
    try {
        const QString folder = home_dot_dir();
        // mkpath() also succeeds when the folder already exists, so only a real failure ends up
        // here.
        if (!QDir().mkpath(folder)) {
            logger().error(QStringLiteral("Error saving language preference: cannot create ") + folder);
            return;
        }
        const Status written = writeFileAtomically(QDir(folder).filePath(QStringLiteral("language.txt")), chosen.toUtf8());
        if (!written) {
            logger().error(QStringLiteral("Error saving language preference: ") + written.error().text());
            return;
        }
        logger().info(QStringLiteral("Language preference saved: ") + chosen);
    } catch (...) {
        logger().error(QStringLiteral("Error saving language preference: ") + exceptionText());
    }
}

// Sets the window's fixed texts again in the manager's current language; the argument is ignored
// so that the signal and direct calls behave alike. It can be repeated at will, since it only
// overwrites texts and sizes. An exception ends the pass at that point and is logged.
void MyWindow2::update_ui_translations(const QString& /*unused_language*/)
{
    try {
        const QString current = translation_manager().get_current_language();
        logger().info(QStringLiteral("Updating UI translations to: ") + current);
        setWindowTitle(zev::tr(QStringLiteral("main_title")));

        // One row gives one translation key to all the widgets that share its text. The lists
        // refer to arrays that live as long as `table`, so a row must not be kept beyond this
        // method.
        struct Retext {
            const char* key;
            std::initializer_list<QWidget*> widgets;
        };
        // Buttons first, then labels, check boxes and radio buttons.
        const Retext table[] = {
            { "ui_文件整理", { btn1 } },
            { "ui_重命名", { btn2 } },
            { "ui_文本提取", { btn_extract } },
            { "ui_个人设置", { btn3 } },
            { "select_folder", { btn_folder, btn_folderpage2 } },
            { "send", { pushButton_9 } },
            { "cancel", { btn_cancel, btn_clear } },
            { "next", { btn_file, btn_next } },
            { "save", { btn_save } },
            { "ui_请选择", { pushButton } },
            { "ui_内容", { pushButton_2, pushButton_10 } },
            { "ui_类型", { pushButton_3, pushButton_11 } },
            { "ui_大小", { pushButton_6, pushButton_12 } },
            { "ui_创建时间", { pushButton_7, pushButton_13 } },
            { "ui_文件名", { pushButton_8, pushButton_14 } },
            { "guide", { guide_button } },
            { "ui_文件归档", { label_3 } },
            { "ui_工具", { label_4 } },
            { "ui_拖入文件夹，或者", { label_8 } },
            { "drag_folder", { label_38 } },
            { "proceed_organize", { label_9, label_39 } },
            { "ui_选择文件夹", { label_6, label_20, label_22, label_42, label_45 } },
            { "ui_存储路径", { label_32 } },
            { "image_class_mode", { label_31 } },
            { "file_org_mode", { label_35 } },
            { "quchong", { label_dedup } },
            { "custom_prompt", { label_34 } },
            { "ui_自定义提示词", { label_48, label_51, label_58, label_61 } },
            { "ui_开始整理", { label_54, label_56 } },
            { "ui_AI命名", { label_26, label_29 } },
            { "ui_命名标准（非必选）：", { label_64 } },
            { "ui_自定义提示词（非必选）：", { label_65 } },
            { "api_server", { label_12 } },
            { "api_key", { label_13 } },
            { "model_name_dropdown", { label_14 } },
            { "model_name_choose", { label_40 } },
            { "language", { label_16 } },
            { "tesseract_path", { label_test_path } },
            { "thread_count", { label_thread_count } },
            { "contact_us", { label_36 } },
            { "ui_基于已有文件夹分类", { checkBox } },
            { "ui_文件夹分类模式", { checkBox_folder_classify } },
            { "ui_文件去重", { checkBox_dedup } },
            { "ui_OCR识别", { radioButton } },
            { "visual_analysis", { radioButton_2 } },
            { "copy", { radioButton_3 } },
            { "move", { radioButton_4 } },
            { "no", { radioButton_dedup_no } },
            { "yes", { radioButton_dedup_yes } },
        };
        // Some texts set here are provisional: btn_file gets the "next" text and is given another
        // one further down while results are shown.
        for (const Retext& row : table) {
            // Read as UTF-8 because many of the keys contain Chinese characters.
            const QString text = zev::tr(QString::fromUtf8(row.key));
            for (QWidget* widget : row.widgets) {
                // QWidget has no setText(), so the cast finds the type that has one. Check boxes
                // and radio buttons are QAbstractButtons as well; a widget that is neither button
                // nor label would be skipped without a message.
                if (auto* button = qobject_cast<QAbstractButton*>(widget))
                    button->setText(text);
                else if (auto* label = qobject_cast<QLabel*>(widget))
                    label->setText(text);
            }
        }
        for (QTreeWidget* tree : { treeWidget_2, treeWidget }) {
            if (QTreeWidgetItem* header = tree->headerItem())
                header->setText(0, zev::tr(QStringLiteral("file_list")));
        }
        const QString pleaseEnter = zev::tr(QStringLiteral("ui_请输入..."));
        plainTextEdit_3->setPlaceholderText(pleaseEnter);
        lineEdit_api_server->setPlaceholderText(pleaseEnter);
        // A stored key that no longer opens (the master key was replaced) is asked for again.
        const Result<Config> stored = Common::getConfig();
        // If the configuration cannot be read at all, the key does not count as unreadable and the
        // normal placeholder is shown.
        const bool keyUnreadable = stored && stored.value().unreadableKeys().contains(QStringLiteral("localapikey"));
        lineEdit_api_key->setPlaceholderText(keyUnreadable ? unreadableKeyPlaceholder(current == TranslationManager::kEnglish) : pleaseEnter);
        lineEdit_model->setPlaceholderText(pleaseEnter);
        lineEdit_thread_count->setPlaceholderText(zev::tr(QStringLiteral("thread_count_placeholder")));

        const bool chinese = current == TranslationManager::kChinese;
        if (btn_test_local_model)
            btn_test_local_model->setText(chinese ? QStringLiteral("测试连接") : QStringLiteral("Test"));
        if (btn_local_model_manage) {
            btn_local_model_manage->setText(chinese ? QStringLiteral("🤖 本地模型") : QStringLiteral("🤖 Local Model"));
            btn_local_model_manage->setToolTip(chinese ? QStringLiteral("下载并管理内置本地AI模型（无需Ollama）")
                                                       : QStringLiteral("Download and manage built-in local AI models (no Ollama needed)"));
        }
        // The organise button keeps the text of what it does: Confirm while a result is shown.
        if (page1_state.current_step == QLatin1String("results"))
            btn_file->setText(zev::tr(QStringLiteral("确认整理")));
        // Measures the captions, so it has to run after the table above has given them their new
        // texts.
        align_settings_captions();
        // The heading reads as one line of three words; English words need a blank between them.
        label_3->ensurePolished();
        // In Chinese the words stand without a gap. Otherwise the spacing is the width of a blank
        // in the heading's own font, so with a 5 pixel blank the labels are 5 pixels apart.
        horizontalLayout_4->setSpacing(chinese ? 0 : label_3->fontMetrics().horizontalAdvance(QLatin1Char(' ')));
        // The title line, the slogan, the settings page's own buttons and the plan-mode row were set in
        // the language of their time: they follow a switch too, so nothing waits for a restart.
        set_title_label();
        // This and the next call read `language`, not `current`, which is why
        // on_language_changed() sets the member first.
        initdata();
        retext_settings_extra_buttons();
        _retext_procedural_mode_ui();
        retext_search_index_state();
        refresh_item_widgets();
    } catch (...) {
        logger().error(QStringLiteral("Error updating UI translations: ") + exceptionText());
    }
}

void MyWindow2::refresh_item_widgets()
{
    // Rows already in the rename list keep the language they were made in; nothing else to re-text.
}

} // namespace zev
