#include "extract/pdf/render_hooks.h"

#include "extract/pdf/pass_watch.h"

#include <QtGlobal>

#include <cstring>

namespace zev::pdf {

// Images at least this large can keep one operator busy long enough to matter; smaller ones decode in
// milliseconds, as MuPDF decodes them.
constexpr qint64 kWatchedImagePixels = 1'000'000;

// A stand-in for a large compressed image of the page: the same image to the draw device, decoded from the
// same data, but through a stream that gives up once the render is aborted.
struct WatchedImage {
    fz_image super; // first: MuPDF takes a WatchedImage for an fz_image
    fz_image* original; // one reference
    const PassWatch* watch; // valid while its render runs, the only time it is decoded
    WatchedImage* next; // the render's list of stand-ins
};

namespace {

struct WatchedStream {
    fz_stream* source; // not owned
    const PassWatch* watch;
};

int nextWatchedBytes(fz_context* ctx, fz_stream* stream, size_t max)
{
    auto* state = static_cast<WatchedStream*>(stream->state);
    if (state->watch->aborted())
        fz_throw(ctx, FZ_ERROR_ABORT, "render aborted");
    const size_t available = fz_available(ctx, state->source, max);
    if (available == 0)
        return EOF;
    stream->rp = state->source->rp;
    stream->wp = stream->rp + available;
    state->source->rp = stream->wp;
    stream->pos += int64_t(available);
    return *stream->rp++;
}

void dropWatchedStream(fz_context* ctx, void* state)
{
    fz_free(ctx, state);
}

fz_stream* openWatchedStream(fz_context* ctx, fz_stream* source, const PassWatch* watch)
{
    auto* state = static_cast<WatchedStream*>(fz_calloc(ctx, 1, sizeof(WatchedStream)));
    state->source = source;
    state->watch = watch;
    fz_stream* volatile stream = nullptr;
    fz_try(ctx)
    {
        stream = fz_new_stream(ctx, state, nextWatchedBytes, dropWatchedStream);
    }
    fz_catch(ctx)
    {
        fz_free(ctx, state);
        fz_rethrow(ctx);
    }
    return stream;
}

// Filters whose whole output comes from reading one stream of samples; images of other kinds (JPEG with its
// header repairs, JPEG 2000, JBIG2, ...) are left to MuPDF's own decoding.
bool decodedAsSampleStream(int type)
{
    return type == FZ_IMAGE_RAW || type == FZ_IMAGE_FAX || type == FZ_IMAGE_FLATE || type == FZ_IMAGE_LZW
        || type == FZ_IMAGE_RLD;
}

fz_pixmap* decodeWatchedImage(fz_context* ctx, fz_image* image, fz_irect* subarea, int, int, int* l2factor)
{
    auto* watched = reinterpret_cast<WatchedImage*>(image);
    fz_image* original = watched->original;
    // These filters cannot subsample while decoding; what is asked is done while the samples are read, except
    // for an image with a matte colour, whose tile must match its mask's size (the caller subsamples it after).
    int none = 0;
    int* volatile whileReading = original->use_colorkey && original->mask ? &none : l2factor;
    fz_stream* volatile source
        = fz_open_image_decomp_stream_from_buffer(ctx, fz_compressed_image_buffer(ctx, original), nullptr);
    fz_stream* volatile stream = nullptr;
    fz_pixmap* volatile tile = nullptr;
    fz_try(ctx)
    {
        stream = openWatchedStream(ctx, source, watched->watch);
        tile = fz_decomp_image_from_stream(ctx, stream, reinterpret_cast<fz_compressed_image*>(original), subarea,
            fz_colorspace_is_indexed(ctx, original->colorspace), 0, whileReading);
    }
    fz_always(ctx)
    {
        fz_drop_stream(ctx, stream);
        fz_drop_stream(ctx, source);
    }
    fz_catch(ctx)
    {
        fz_rethrow(ctx);
    }
    return tile;
}

size_t watchedImageSize(fz_context*, fz_image*)
{
    return sizeof(WatchedImage);
}

void dropWatchedImage(fz_context* ctx, fz_image* image)
{
    fz_drop_image(ctx, reinterpret_cast<WatchedImage*>(image)->original);
}

} // namespace

void RenderHooks::release(fz_context* ctx)
{
    while (m_images) {
        WatchedImage* next = m_images->next;
        fz_drop_image(ctx, &m_images->super);
        m_images = next;
    }
}

void RenderHooks::fillImage(
    fz_context* ctx, fz_device* device, fz_image* image, fz_matrix ctm, float alpha, fz_color_params params)
{
    RenderHooks& hooks = of(ctx);
    hooks.m_fillImage(ctx, device, hooks.watched(ctx, image), ctm, alpha, params);
}

void RenderHooks::fillImageMask(fz_context* ctx, fz_device* device, fz_image* image, fz_matrix ctm,
    fz_colorspace* colorspace, const float* color, float alpha, fz_color_params params)
{
    RenderHooks& hooks = of(ctx);
    hooks.m_fillImageMask(ctx, device, hooks.watched(ctx, image), ctm, colorspace, color, alpha, params);
}

void RenderHooks::clipImageMask(fz_context* ctx, fz_device* device, fz_image* image, fz_matrix ctm, fz_rect scissor)
{
    RenderHooks& hooks = of(ctx);
    hooks.m_clipImageMask(ctx, device, hooks.watched(ctx, image), ctm, scissor);
}

fz_image* RenderHooks::watched(fz_context* ctx, fz_image* image)
{
    if (!image || qint64(image->w) * image->h < kWatchedImagePixels)
        return image;
    const fz_compressed_buffer* buffer = fz_compressed_image_buffer(ctx, image);
    if (!buffer || !decodedAsSampleStream(buffer->params.type))
        return image;
    for (WatchedImage* known = m_images; known; known = known->next) {
        if (known->original == image)
            return &known->super;
    }
    fz_image* made = fz_new_image_of_size(ctx, image->w, image->h, image->bpc, image->colorspace, image->xres,
        image->yres, image->interpolate, image->imagemask, nullptr, nullptr, image->mask, sizeof(WatchedImage),
        decodeWatchedImage, watchedImageSize, dropWatchedImage);
    // As the original reads its samples: the same decode array, colour key and flags.
    made->use_decode = image->use_decode;
    std::memcpy(made->decode, image->decode, sizeof made->decode);
    made->use_colorkey = image->use_colorkey;
    std::memcpy(made->colorkey, image->colorkey, sizeof made->colorkey);
    made->invert_cmyk_jpeg = image->invert_cmyk_jpeg;
    made->orientation = image->orientation;
    auto* stand = reinterpret_cast<WatchedImage*>(made);
    stand->original = fz_keep_image(ctx, image);
    stand->watch = m_watch;
    stand->next = m_images;
    m_images = stand;
    return made;
}

} // namespace zev::pdf
