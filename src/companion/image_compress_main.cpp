// The image compressor's companion program: shrinks one image to JPEG out of the application's process, so a
// decoder that ends the process takes only this program with it. Links the engine core alone (no window toolkit).
#include "extract/image/jpeg_shrinker.h"

int main(int argc, char** argv)
{
    return zev::runImageCompressChild(argc, argv);
}
