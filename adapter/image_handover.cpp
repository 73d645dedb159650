/*
 * One mutex guards a single pending slot: an image offered before the last one was taken replaces
 * it, so the reader skips to the newest.
 */
#include "image_handover.h"

#include <string.h>

void ImageHandover::Offer(const SensorImage& aImage)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pending = aImage;
    m_fresh = true;
}

bool ImageHandover::TakeInto(uint8_t* aLive)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_fresh)
        return false;
    // Cleared before the comparison, so an identical image also counts as taken and is not
    // compared again.
    m_fresh = false;
    if (memcmp(aLive, m_pending.Bytes(), kImageBytes) == 0)
        return false;
    memcpy(aLive, m_pending.Bytes(), kImageBytes);
    return true;
}

ImageHandover& SensorImageHandover()
{
    static ImageHandover handover;
    return handover;
}
