#pragma once

#include "extract/pdf/device_slot.h"

#include <mupdf/fitz.h>

namespace zev::pdf {

class PassWatch;
struct WatchedImage;

// What a render hooks into its draw device, reached through the context's user pointer: the device's own
// image functions, called with stand-ins for large compressed images.
class RenderHooks final {
public:
    explicit RenderHooks(const PassWatch& watch)
        : m_watch(&watch)
    {
    }

    void attach(fz_device* device)
    {
        hookSlot(device->fill_image, m_fillImage, fillImage);
        hookSlot(device->fill_image_mask, m_fillImageMask, fillImageMask);
        hookSlot(device->clip_image_mask, m_clipImageMask, clipImageMask);
    }

    // Drops the render's stand-ins (tiles MuPDF keeps of them go with them). Never throws.
    void release(fz_context* ctx);

private:
    static RenderHooks& of(fz_context* ctx) { return *static_cast<RenderHooks*>(fz_user_context(ctx)); }

    static void fillImage(
        fz_context* ctx, fz_device* device, fz_image* image, fz_matrix ctm, float alpha, fz_color_params params);
    static void fillImageMask(fz_context* ctx, fz_device* device, fz_image* image, fz_matrix ctm,
        fz_colorspace* colorspace, const float* color, float alpha, fz_color_params params);
    static void clipImageMask(fz_context* ctx, fz_device* device, fz_image* image, fz_matrix ctm, fz_rect scissor);

    // `image` itself, or its stand-in when it is large and decoded from a stream of samples (one per image
    // and render, so an image drawn again reuses its decoded tile as before).
    fz_image* watched(fz_context* ctx, fz_image* image);

    const PassWatch* m_watch;
    decltype(fz_device::fill_image) m_fillImage = nullptr;
    decltype(fz_device::fill_image_mask) m_fillImageMask = nullptr;
    decltype(fz_device::clip_image_mask) m_clipImageMask = nullptr;
    WatchedImage* m_images = nullptr; // each held by one reference
};

} // namespace zev::pdf
