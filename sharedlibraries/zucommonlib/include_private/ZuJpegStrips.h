// The frame of a large picture encoded in horizontal strips at once.
#pragma once

#include <ZuImageIo.h>
#include <ZuImageStreams.h>
#include <ZuPixmap.h>

// Whether `pixels` is large enough for encoding in strips to pay.
bool ZuJpegWorthStrips(const ZuPixmapBase* pixels);

// Appends the frame of `pixels` to `out`: tables, frame and scan headers,
// the scan and the end-of-image marker, as one baseline scan with a
// restart marker between strips. Each strip is encoded by its own
// compressor on its own thread; the restarts make the strips independent,
// so the pixels are exactly those of one compressor over the whole picture.
// The observer sees the first strip's progress.
[[nodiscard]] ZuResult ZuJpegEncodeStrips(const ZuPixmapBase* pixels, int quality, IZuImageIoProgressObserver* observer,
                                          ZuByteSink& out);
