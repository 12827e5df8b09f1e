#pragma once

#include <QString>

namespace zev {

// Prepares images for the online vision providers. Thread-safe (the image work holds the image lock).
class ImageProcessor final {
public:
    // A JPEG copy (quality 85) in the temporary folder, "optimized_" + 8 hex digits + ".jpg", created
    // exclusively: colour modes other than RGB and grey become RGB (transparency dropped), and an image whose
    // longer side passes `max_size` is shrunk to it (Lanczos). The caller deletes the copy. On any failure
    // the error is logged and the source path comes back.
    QString optimize_image_for_ai(const QString& image_path, int max_size = 2048) const;
    // The whole file as standard base64; empty (with an error log) when it cannot be read.
    QString encode_image_to_base64(const QString& image_path) const;
};

} // namespace zev
