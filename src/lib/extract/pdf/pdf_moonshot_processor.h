#pragma once

#include <QDateTime>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace zev {

class MoonshotFilesApi;

// Where the processor works and what time it is; tests inject both.
struct PdfMoonshotOptions {
    QString api_base;               // empty: the Files API base of the guarded provider layer
    QString temp_dir;               // page-extract files are made and cleaned here; empty: the private temporary folder
    std::function<QDateTime()> now; // the clean-up's clock; empty: the current time
};

// A file the Files API holds, with the content it extracted (the answer's body as text).
struct MoonshotUpload {
    QString file_id;
    QString content;
};

// Turns a PDF or Word document into text through the file-extract provider: the file (for a PDF, a copy of
// its first pages) is uploaded to the Files API, the extracted content is read back and kept when it already
// is usable text or condensed by the provider's chat model, and the remote copy is deleted. Page-extract
// files ("pdf_extract_" + 8 hex digits + ".pdf" in the private temporary folder) are made exclusively and
// deleted by the flow that made them; stale ones left by an ended process go with the next construction once they are
// older than 60 minutes. No other local file is ever deleted, whatever its name. Holds no state that
// changes after construction: any thread may call; nothing throws (failures are logged and give nothing,
// false or 0). `custom_prompt` is accepted for callers' sake and changes nothing.
class PDFMoonshotProcessor final {
public:
    explicit PDFMoonshotProcessor(QString moonshot_api_key, PdfMoonshotOptions options = {});
    ~PDFMoonshotProcessor();
    PDFMoonshotProcessor(const PDFMoonshotProcessor&) = delete;
    PDFMoonshotProcessor& operator=(const PDFMoonshotProcessor&) = delete;

    const QString& moonshot_api_key() const { return m_key; }
    // True when the provider client exists (MuPDF is part of the program).
    bool is_available() const;
    // Fewer than 100 characters of trimmed text on the first three pages; false on any failure.
    bool is_scanned_or_image_pdf(const QString& file_path) const;
    // A new page-extract file with the first `max_pages` pages; the caller owns it and deletes it.
    std::optional<QString> extract_first_n_pages_to_temp_pdf(const QString& file_path, int max_pages = 10) const;
    // Uploads the file and reads its content; the remote file stays for the caller to delete (unless the
    // content could not be read: then it is deleted at once). The local file is never touched.
    std::optional<MoonshotUpload> upload_file_to_moonshot(const QString& file_path) const;
    bool delete_moonshot_file(const QString& file_id) const;
    // Deletes every file the provider holds for the key; the number deleted.
    int cleanup_moonshot_server_files() const;

    static bool _is_valid_extracted_text(const QString& content);
    static std::optional<QString> _extract_text_from_json(const QString& content);

    std::optional<QString> analyze_with_moonshot(const QString& file_content, const QString& custom_prompt = {},
                                                 bool skip_if_valid = true) const;
    std::optional<QString> process_pdf_with_moonshot(const QString& file_path, const QString& custom_prompt = {},
                                                     int max_pages = 10) const;
    std::optional<QString> process_word_with_moonshot(const QString& file_path, const QString& custom_prompt = {}) const;
    // By the lower-cased extension: ".pdf" to the PDF flow, ".doc" and ".docx" to the Word flow.
    std::optional<QString> process_document_with_moonshot(const QString& file_path, const QString& custom_prompt = {},
                                                          int max_pages = 10) const;

    // Deletes page-extract files older than `max_age_minutes` (or, for "all", every one) in `temp_dir`
    // (empty: the processor's temporary folder).
    void cleanup_temp_files(const QString& temp_dir = {}, int max_age_minutes = 60) const;
    void cleanup_all_temp_files(const QString& temp_dir = {}) const;

private:
    // Uploads `path` and reads its content; `ownPageExtract`, when not empty, is the page-extract file this
    // processor's flow made for the upload, deleted right after it.
    std::optional<MoonshotUpload> uploadAndRead(const QString& path, const QString& ownPageExtract) const;
    // Condenses the upload's content, then deletes the remote file whatever the outcome.
    std::optional<QString> condenseAndDelete(const MoonshotUpload& upload, const QString& failureLine,
                                             const QString& doneLine) const;
    QString tempDir(const QString& requested) const;

    QString m_key;
    PdfMoonshotOptions m_options;
    std::unique_ptr<MoonshotFilesApi> m_client; // absent without a key or when it could not be built
};

// The keyed single instance: the kept processor when its key is `moonshot_api_key`, else a new one (which
// cleans the private temporary folder) that replaces it. Thread-safe.
std::shared_ptr<PDFMoonshotProcessor> get_pdf_moonshot_processor(const QString& moonshot_api_key);

std::optional<QString> process_pdf_with_moonshot_api(const QString& file_path, const QString& moonshot_api_key,
                                                     const QString& custom_prompt = {}, int max_pages = 10);
std::optional<QString> process_word_with_moonshot_api(const QString& file_path, const QString& moonshot_api_key,
                                                      const QString& custom_prompt = {});
std::optional<QString> process_document_with_moonshot_api(const QString& file_path, const QString& moonshot_api_key,
                                                          const QString& custom_prompt = {}, int max_pages = 10);
bool is_pdf_suitable_for_moonshot(const QString& file_path, const QString& moonshot_api_key);
// The number of page-extract files deleted from `temp_dir` (empty: the private temporary folder); 0 when it
// cannot be listed.
int cleanup_moonshot_temp_files(const QString& temp_dir = {}, int max_age_minutes = 60);
int cleanup_all_moonshot_temp_files(const QString& temp_dir = {});
int cleanup_moonshot_server_files(const QString& moonshot_api_key);

} // namespace zev
