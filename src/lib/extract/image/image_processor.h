#pragma once

#include "common/result.h"

#include <QString>

namespace zev {

// Prepares images for the online vision providers. Thread-safe (the image work holds the image lock).
class ImageProcessor final {
public:
    // A JPEG copy (quality 85) in the private temporary folder, "optimized_" + 8 hex digits + ".jpg", created
    // exclusively: turned upright by its orientation tag, colour modes other than RGB and grey become RGB
    // (transparency dropped), an image whose longer side passes `max_size` is shrunk to it (Lanczos) while it
    // loads, and no metadata of the source (EXIF, GPS, XMP, IPTC, ICC) is kept. The caller deletes the copy.
    // Failures are logged and returned: "ImageTooLarge" for an image refused undecoded for its pixel count,
    // which must not be sent anywhere, "Timeout" for a decode that held the image lock too long, others.
    Result<QString> prepare_image_for_ai(const QString& image_path, int max_size = 2048) const;
    // The prepared copy, or the source path itself when it cannot be made (the error is logged).
    QString optimize_image_for_ai(const QString& image_path, int max_size = 2048) const;
    // The whole file as standard base64; empty (with an error log) when it cannot be read.
    QString encode_image_to_base64(const QString& image_path) const;
};

} // namespace zev
