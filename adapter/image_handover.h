#ifndef EXAMPLES_POSIX_IMAGE_HANDOVER_H_
#define EXAMPLES_POSIX_IMAGE_HANDOVER_H_

/// Hands complete sensor images from the publisher's thread to the stack's
/// thread. The publisher builds an image aside and offers it with Offer();
/// only the stack's thread writes the live buffer of assembly 100, by
/// calling TakeInto() just before the buffer is read out (an explicit read
/// or a produced I/O datagram). A reader therefore never sees a block that
/// is half rewritten: the live buffer always holds one whole image.

#include <stdint.h>

#include <mutex>

#include "image_layout.h"

class ImageHandover {
public:
    /// Publisher side: aImage becomes the image the next read-out shows.
    void Offer(const SensorImage& aImage);

    /// Stack side: copies an image offered since the last call into
    /// aLive (kImageBytes bytes). True when aLive changed.
    bool TakeInto(uint8_t* aLive);

private:
    std::mutex m_mutex;
    SensorImage m_pending;
    bool m_fresh = false;
};

/// The hand-over of the adapter's assembly 100.
ImageHandover& SensorImageHandover();

#endif  // EXAMPLES_POSIX_IMAGE_HANDOVER_H_
